// Linked into the fully static program only, whose link sends htslib's
// calls of dlopen here (--wrap=dlopen). htslib can load plugins (remote
// files through libcurl, S3, GCS): shared objects built against the shared
// htslib and C library, which loaded into a static program would bring
// second copies of both (the linker warns of this at every static link).
// The program reads local files only (a path that does not exist is refused
// before htslib sees it), so a request to load a plugin is refused.
extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }
