// Clang's thread-safety annotations: which lock guards a member, what a function expects held,
// what it takes or gives back. Clang checks them when it builds the project (-Wthread-safety);
// other compilers see nothing. They are attributes, which only a macro can spell portably.
#pragma once

#if defined(__clang__)
#define NORVALE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define NORVALE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) NORVALE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY NORVALE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) NORVALE_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) NORVALE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) NORVALE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) NORVALE_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) NORVALE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) NORVALE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) NORVALE_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) NORVALE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS NORVALE_THREAD_ATTRIBUTE(no_thread_safety_analysis)
