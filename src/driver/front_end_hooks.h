// Hooks at fixed points of the program at which a front end with windows
// would show progress, status and errors. This program has none: each hook
// does nothing and cannot fail.
#ifndef VENDRIX_DRIVER_FRONT_END_HOOKS_H_
#define VENDRIX_DRIVER_FRONT_END_HOOKS_H_

struct GlobalsStruct;
struct ThreadStruct;

inline void CloseProgressWindow(ThreadStruct&) {}
inline void FinalThreadCleanup(ThreadStruct&) {}
inline void UpdateStatusThreadsDisplay(ThreadStruct&) {}
inline void UpdateStatusRequestsDisplay(ThreadStruct&) {}
inline void ComputeStatusURL(ThreadStruct&) {}
inline void ComputeStatusText(ThreadStruct&) {}
inline void ProgressBarMaxChanged(ThreadStruct&) {}
inline void SetProgressBarTitle(ThreadStruct&, const char*) {}
inline void ProgressBarValueChanged(ThreadStruct&) {}
inline void CleanupGS(GlobalsStruct&) {}
inline void ReportErrorWithDialog(ThreadStruct&, const char*) {}
inline void SendingProgressPage(ThreadStruct&) {}

#endif  // VENDRIX_DRIVER_FRONT_END_HOOKS_H_
