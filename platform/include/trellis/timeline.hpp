#pragma once
// Start-up marks for the benchmarks. Only a build configured with
// TRELLIS_TIMELINE (the bench preset) records them: there each mark appends
// "<CLOCK_MONOTONIC ns> <what>" to the file named by TRELLIS_TIMELINE_FILE.
// In any other build a mark is an empty inline function.
namespace trellis {

#ifdef TRELLIS_TIMELINE
void timeline_mark(const char* what);
#else
inline void timeline_mark(const char*) {}
#endif

}  // namespace trellis
