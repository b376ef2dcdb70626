#include "router/local_backend.hpp"

#include "local/local_fs.hpp"

namespace tovrel::router {

vfs::FileSystemPtr make_local_backend() { return std::make_shared<local::LocalFS>(); }

}  // namespace tovrel::router
