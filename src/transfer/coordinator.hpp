#pragma once
// The tree-copy coordinator and the copy back-end interface, as the transfer subsystem names them:
// transfer::coordinator::copy, copy_tree and CopyBackend. They are defined in the vfs layer so that
// back ends can run them with their own copy back ends (vfs/copy_tree.hpp); features include this.
#include "vfs/copy_tree.hpp"
