#pragma once
// The server dialog's commands for saved servers: test, describe, save and forget.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// ftp_test, ftp_details, ftp_save, ftp_forget, webdav_test, webdav_details, webdav_save, webdav_forget,
// s3_details, s3_save, s3_forget.
void register_servers(Dispatcher& d);

}  // namespace tovrel::commands
