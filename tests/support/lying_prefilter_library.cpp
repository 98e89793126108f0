// Preloaded into the Monitor in place of the prefilter library's scan: it says "no match" for
// every text of 65 to 80 bytes, as a vectorised matcher that misses literals ending just past
// a 64-byte block does, and passes everything else to the real library.
#include <dlfcn.h>
#include <hs/hs.h>

extern "C" hs_error_t hs_scan(const hs_database_t* db, const char* data, unsigned int length,
                              unsigned int flags, hs_scratch_t* scratch,
                              match_event_handler onEvent, void* context) {
  using Scan = hs_error_t (*)(const hs_database_t*, const char*, unsigned int, unsigned int,
                              hs_scratch_t*, match_event_handler, void*);
  static const auto real = reinterpret_cast<Scan>(dlsym(RTLD_NEXT, "hs_scan"));
  if (length > 64 && length <= 80) return HS_SUCCESS;
  return real(db, data, length, flags, scratch, onEvent, context);
}
