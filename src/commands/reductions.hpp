#pragma once
// The handlers of smaller copies of pictures and PDF files: estimate_images, reduce_images, reduce_pdfs.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_reductions(Dispatcher& d);

}  // namespace tovrel::commands
