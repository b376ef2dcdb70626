/*
 * Opens ISA-L on the first call of `isal` and looks up five of its functions, which later calls
 * reach through the same stored table.
 */
#include "core/isal.hpp"

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace tovrel::core {

const Result<Isal>& isal() {
  static SharedLibrary shared(TOVREL_LIBISAL_SONAME);
  // Filled once per process: the first lookup that fails ends the filling, and its error is kept
  // and not tried again.
  static const Result<Isal> loaded = []() -> Result<Isal> {
    Isal l{};
    l.inflate_init = TRY(shared.function<decltype(&isal_inflate_init)>("isal_inflate_init"));
    l.inflate = TRY(shared.function<decltype(&isal_inflate)>("isal_inflate"));
    l.deflate_init = TRY(shared.function<decltype(&isal_deflate_init)>("isal_deflate_init"));
    l.deflate = TRY(shared.function<decltype(&isal_deflate)>("isal_deflate"));
    l.crc32 = TRY(shared.function<decltype(&crc32_gzip_refl)>("crc32_gzip_refl"));
    return l;
  }();
  return loaded;
}

}  // namespace tovrel::core
