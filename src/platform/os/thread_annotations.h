// Annotations for clang's thread safety analysis (-Wthread-safety): which mutex guards a member,
// which a function needs held or takes. They expand to nothing for other compilers, so the
// rules they state are checked in clang builds (the fuzz build) and read as documentation
// everywhere else.
#pragma once

#if defined(__clang__)
#define DBF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DBF_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DBF_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DBF_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DBF_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DBF_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) DBF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DBF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DBF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DBF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS DBF_THREAD_ANNOTATION(no_thread_safety_analysis)
