// One complete read of a profile's log data: setup and checks, the database
// run, the entry pool and the pipeline, the reader loop, and the writing of
// the database at the end.
#include "database/database_thread_state.h"
#include "processing/read_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <regex.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "database/compute_subs.h"
#include "database/database_directory.h"
#include "database/database_support.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/database_field_info.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/recognition_memo.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_string.h"
#include "logformat/web_fields.h"
#include "logsource/ip_number_cache.h"
#include "logsource/log_source.h"
#include "logsource/seen_data.h"
#include "processing/dns_lookups.h"
#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "processing/progress.h"
#include "processing/read_log_internal.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/scan_log_info.h"
#include "runtime/make_directory.h"
#include "runtime/output.h"
#include "runtime/page_buffer.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Hands the heap's free pages back to the system (glibc keeps them for
// reuse otherwise, in every thread's arena).
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

constexpr const char* kDefaultRejectBefore = "01/Jan/1970 00:00:00";
constexpr const char* kDefaultRejectAfter = "31/Dec/9999 23:59:59";
// The default of older profiles, which counts as the default too.
constexpr const char* kOldDefaultRejectAfter = "01/Jan/2030 00:00:00";
constexpr int kLogFieldTypePage = 1;

// What a read holds while it runs. Whatever way the read ends, the workers
// are stopped before the state they use goes, an open database run is
// abandoned, and the source, the expressions and the entries are freed.
class ReadScope {
 public:
  explicit ReadScope(ThreadStruct& ts) : ts_(ts) {}
  ~ReadScope() {
    GlobalsStruct& g = *ts_.globals;
    if (workersStarted_) {
      if (g.logPipeline) g.logPipeline->aborted.store(true);
      StopPipelineThreads(ts_);
    }
    if (runOpen_) AbandonDatabaseRun(ts_);
    if (source) {
      bool hadError = ts_.errorFlag;
      source->Close_E();
      // The read already failed; its first error is the one reported.
      if (!hadError) ts_.errorFlag = false;
      delete source;
    }
    g.currentLogSource = nullptr;
    FreeRegex(g.globalDateRegexp);
    g.globalDateRegexp = nullptr;
    if (g.globalDateFilenameRegexp) {
      MutexLockHolder hold(ts_, regexpLock);
      regfree(g.globalDateFilenameRegexp);
      delete g.globalDateFilenameRegexp;
      g.globalDateFilenameRegexp = nullptr;
    }
    g.logPipeline.reset();
    ForgetFinishedWorkers(ts_);
    g.multithreadedLogReading.store(false);
  }

  void RunBegun() { runOpen_ = true; }
  void RunEnded() { runOpen_ = false; }
  void WorkersStarted() { workersStarted_ = true; }
  void WorkersStopped() { workersStarted_ = false; }

  LogSource* source = nullptr;

 private:
  ThreadStruct& ts_;
  bool runOpen_ = false;
  bool workersStarted_ = false;
};

// The profile checks that need no database: one page field at most, no
// database field listed twice.
void CheckProfile_E(ThreadStruct& ts) {
  int pageFields = 0;
  for (LogFieldInfo* field : ts.config->logFields) {
    if (!field) continue;
    int type = field->GetLogFieldType_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (type == kLogFieldTypePage) pageFields++;
  }
  if (pageFields > 1) {
    Raise_E(ts, "{ERROR_MULTIPLE_PAGE_FIELDS}", {}, __FILE__, __LINE__);
    return;
  }
  std::string names = "$$$";
  for (DatabaseFieldInfo* field : ts.globals->databaseInfo->databaseFields) {
    if (!field) continue;
    std::string name(field->name.c_str());
    if (names.find("$$$" + name + "$$$") != std::string::npos) {
      Raise_E(ts, "{ERROR_DUPLICATE_DATABASE_FIELD}", {Literal(field->name)}, __FILE__, __LINE__);
      return;
    }
    names += name + "$$$";
  }
}

void CheckCounting_E(ThreadStruct& ts) {
  ConfigStruct& config = *ts.config;
  GlobalsStruct& g = *ts.globals;
  if (config.count_visitors) {
    const char* missing = nullptr;
    if (g.fieldNums->visitorIdDBFieldNum < 0) {
      missing = "{ERROR_NO_VISITOR_ID_DB_FIELD}";
    } else if (g.fieldNums->visitorIdLogFieldNum < 0) {
      missing = "{ERROR_NO_VISITOR_ID_LOG_FIELD}";
    }
    if (missing) {
      Raise_E(ts, missing, {}, __FILE__, __LINE__);
      return;
    }
  }
}

void OpenAcceptedEntriesFile_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.acceptedEntriesLock);
  if (g.acceptedEntriesFile) {
    std::fclose(g.acceptedEntriesFile);
    g.acceptedEntriesFile = nullptr;
  }
  const sstring& path = ts.config->write_accepted_entries_to_log;
  if (path.empty()) return;
  g.acceptedEntriesFile = std::fopen(path.c_str(), "w");
  if (!g.acceptedEntriesFile) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
}

// Closed at the end of the read, so that its lines are complete on disk
// once the read reports success.
void CloseAcceptedEntriesFile_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.acceptedEntriesLock);
  if (!g.acceptedEntriesFile) return;
  bool failed = std::fclose(g.acceptedEntriesFile) != 0;
  g.acceptedEntriesFile = nullptr;
  if (failed) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(ts.config->write_accepted_entries_to_log)},
            __FILE__, __LINE__);
  }
}

void CompileGlobalDateExpressions_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  if (!g.globalDateRegexp && !config.global_date_regular_expression.empty()) {
    g.globalDateRegexp = CompileRegex_E(ts, config.global_date_regular_expression.c_str(),
                                        kRegexDefault);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const sstring& filenameExpression = config.global_date_filename_regular_expression;
  if (!g.globalDateFilenameRegexp && !filenameExpression.empty()) {
    // The log sources match this one themselves (logsource/log_source.h).
    auto* compiled = new regex_t;
    int result;
    {
      MutexLockHolder hold(ts, regexpLock);
      result = regcomp(compiled, filenameExpression.c_str(), REG_EXTENDED);
    }
    if (result != 0) {
      delete compiled;
      Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(filenameExpression)}, __FILE__, __LINE__);
      return;
    }
    g.globalDateFilenameRegexp = compiled;
  }
}

// The item "404" always exists in a field based on the response log field.
void AddResponseItem_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  long field = g.fieldNums->responseDBFieldNum;
  if (field < 0) return;
  unsigned long item = GetNumFromItem_E(ts, field, "404");
  if (!ts.errorFlag) AddSubitem_E(ts, field, 1, item);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RecordProfileFileTime(ThreadStruct& ts) {
  sstring path = GetVedEduvevuzAzavDirectory();
  path.Append("Configs/");
  path.Append(ts.config->configName.view());
  struct stat status;
  ts.globals->databaseInfo->profileFileTime = stat(path.c_str(), &status) == 0
                                                  ? static_cast<int64_t>(status.st_mtime)
                                                  : 0;
}

// The database directory of the profile, recorded in the DatabaseInfo (with
// its final "/") and made when it does not exist yet.
void PrepareDatabaseDirectory_E(ThreadStruct& ts) {
  sstring& directory = ts.globals->databaseInfo->databaseDirectory;
  if (directory.empty()) directory = ts.config->database_directory;
  if (directory.empty()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (!directory.endsWith("/")) directory += "/";
  int permissions = static_cast<int>(ts.config->database_directory_permissions);
  std::string path(directory.c_str());
  // Missing parents first (the default directory lies under "Databases").
  for (size_t slash = path.find('/', 1); slash + 1 < path.size();
       slash = path.find('/', slash + 1)) {
    MakeDirectory_E(ts, path.substr(0, slash).c_str(), false, permissions);
  }
  MakeDirectory_E(ts, directory.c_str(), true, permissions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The raw session files of the page views go here.
  if (ts.config->track_session_information) {
    MakeDirectory_E(ts, (directory + "RawSessionData").c_str(), true, permissions);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void CloseWaitingPage_E(ThreadStruct& ts) {
  AddToCGIPage_E(ts, "</body>\n", "</html>\n");
  if (!ts.errorFlag) CloseCGIPage_E(ts);
  if (!ts.errorFlag) SendCGIPage_E(ts, true);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Every entry was rejected: the browser gets a page that says so; the run
// fails with the same text, so the task is recorded as failed.
void ReportAllRejected_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.cgiMode || g.webServerMode) {
    AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
                   "<html>\n", "<head>\n");
    if (!ts.errorFlag)
      AddToCGIPageProcessed_E(ts, "<title>{ALL_LOG_ENTRIES_REJECTED_TITLE}</title>\n");
    if (!ts.errorFlag) AddToCGIPage_E(ts, "</head>\n", "<body bgcolor=#ffffff>\n", "<p>\n");
    if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, "{ALL_LOG_ENTRIES_REJECTED_TEXT}");
    if (!ts.errorFlag) AddToCGIPage_E(ts, "</body>\n", "</html>\n");
    if (!ts.errorFlag) SendCGIPage_E(ts, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  Raise_E(ts, "{ALL_LOG_ENTRIES_REJECTED_TEXT}", {}, __FILE__, __LINE__);
}

// Entries that collecting filters began and no line completed stay in the
// store (a later read may complete them); the administrator learns how many.
void ReportUncompletedCollectedEntries_E(ThreadStruct& ts) {
  size_t left = CountCollectedLogEntries(ts);
  if (left == 0 || !OutputStreamWithVerbose(ts, kOutputErrors)) return;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", sstring(std::to_string(left)));
  const char* text = ProcessDocPage_E(ts, "{MSG_COLLECTED_ENTRIES_NEVER_ACCEPTED}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputErrors, text);
}

void CheckSeenDataBeforeUpdate_E(ThreadStruct& ts) {
  sstring path;
  switch (CheckSeenDataFile(ts, path)) {
    case SeenDataCheck::kSound: return;
    case SeenDataCheck::kUnreadable:
      Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return;
    case SeenDataCheck::kMissing:
    case SeenDataCheck::kDamaged: RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__); return;
  }
}

}  // namespace

void ReadLog_E(ThreadStruct& ts, bool addToDatabase, bool detectOnly, bool updating) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  ForgetFinishedWorkers(ts);
  g.addToDatabase = addToDatabase;

  PostConfigSetupDirectories_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupMultithreading_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupLog_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupFilters_E(ts);
  CATCH_AND_RETURN();
  // A server format string decides the log fields, and with them which
  // database fields exist: the database is made for the fields it leaves.
  ApplyProfileFormatStrings_E(ts);
  CATCH_AND_RETURN();
  CheckProfile_E(ts);
  CATCH_AND_RETURN();
  ReleaseDiskDatabaseAccess_E(ts);
  CATCH_AND_RETURN();

  // A scan records into one record without a lock: it reads on one thread.
  g.multithreadedLogReading.store(multithreadingAvailable.load() != 0 &&
                                  config.multithread_log_reading && !detectOnly && !g.scanLogInfo);
  g.dateRangeActive = config.reject_entries_before != kDefaultRejectBefore ||
                      (config.reject_entries_after != kDefaultRejectAfter &&
                       config.reject_entries_after != kOldDefaultRejectAfter);

  ReadScope scope(ts);
  bool writing = addToDatabase && !detectOnly;
  if (writing) {
    PrepareDatabaseDirectory_E(ts);
    CATCH_AND_RETURN();
    // Everything the read writes belongs to one run that commits as a whole;
    // a build replaces the database, which stays as it was until then.
    BeginDatabaseRun_E(ts, updating ? DatabaseRunKind::kExtend : DatabaseRunKind::kReplace);
    CATCH_AND_RETURN();
    scope.RunBegun();
    if (!g.databaseInfo->databaseInitialized) {
      ReadDatabase_E(ts);
      CATCH_AND_RETURN();
    }
    if (updating) {
      // What was read before is known from the seen data; without a whole
      // record of it every old line would be counted again.
      CheckSeenDataBeforeUpdate_E(ts);
      CATCH_AND_RETURN();
    }
  }
  if (writing) {
    CreateAllDatabases_E(ts);
    CATCH_AND_RETURN();
    // The reader's own hit buffers (which also make the hits directories,
    // so that a read that counts nothing still writes a complete database).
    if (!DatabaseThread(ts).hitBuffers) CreateHitsBuffers_E(ts);
    CATCH_AND_RETURN();
    WriteDatabaseConfig_E(ts);
    CATCH_AND_RETURN();
  }
  if (!detectOnly) {
    CheckCounting_E(ts);
    CATCH_AND_RETURN();
  }
  CopyWebFieldTexts_E(ts);
  CATCH_AND_RETURN();
  if (!config.count_hits && !config.count_page_views && !config.count_bandwidth &&
      !config.count_visitors) {
    Raise_E(ts, "{ERROR_NOT_COUNTING_ANYTHING}", {}, __FILE__, __LINE__);
    return;
  }
  OpenAcceptedEntriesFile_E(ts);
  CATCH_AND_RETURN();
  RecordProfileFileTime(ts);
  g.logReadStartTime = current_time.load();
  g.logEntriesAccepted.store(0);
  CompileGlobalDateExpressions_E(ts);
  CATCH_AND_RETURN();

  bool cachingHostNames = !detectOnly && config.look_up_ip_numbers &&
                          !config.ip_numbers_cache_file.empty();
  if (cachingHostNames) {
    ReadIPCacheFile_E(ts);
    CATCH_AND_RETURN();
  }

  scope.source = GetLogSource_E(ts, updating);
  CATCH_AND_RETURN();
  g.currentLogSource = scope.source;
  if (writing) {
    AddResponseItem_E(ts);
    CATCH_AND_RETURN();
  }

  g.logPipeline = std::make_shared<LogReadPipeline>();
  size_t poolSize = detectOnly ? 1 : static_cast<size_t>(std::max(1L, config.log_entry_pool_size));
  FillLogEntryPool_E(ts, poolSize);
  CATCH_AND_RETURN();
  // The log filters and the values the workers share are final before any
  // worker reads them.
  CompileAllLogFilters_E(ts);
  CATCH_AND_RETURN();
  PrepareProfileDateOffset(ts);
  g.logPipeline->orderedFilterPasses = AnyFilterCollects(ts);
  if (g.multithreadedLogReading) {
    scope.WorkersStarted();
    StartPipelineThreads_E(ts);
    CATCH_AND_RETURN();
  } else {
    MutexLockHolder hold(ts, g.logProcessingThreadsLock);
    g.logProcessingThreads.push_back(&ts);
  }

  // What an earlier read remembered (item numbers, recognitions) may be stale.
  ResetHitAccumulator(ts);
  ResetRecognitionMemos();
  std::vector<char> buffer(static_cast<size_t>(std::max(config.log_block_size, kMinLogBlockSize)) +
                           1);
  ReadLogLines_E(ts, scope.source, buffer.data(), detectOnly);
  CATCH_AND_RETURN();
  if (!detectOnly && !g.multithreadedLogReading && config.look_up_ip_numbers) {
    // The last lines may still wait for their host names.
    FinishDNSLookups_E(ts);
    CATCH_AND_RETURN();
  }
  scope.source->Close_E();
  CATCH_AND_RETURN();
  delete scope.source;
  scope.source = nullptr;
  g.currentLogSource = nullptr;

  if (!detectOnly) {
    if (g.multithreadedLogReading) {
      WaitForPipelineDrain_E(ts);
      CATCH_AND_RETURN();
      // The workers stop before the buffers are written, the consolidating
      // threads with them: the final write below merges each segment's
      // buffer files once, as the single-threaded read does, where a merge
      // here would make the final write read and write every segment again.
      StopPipelineThreads(ts);
      scope.WorkersStopped();
      // A worker that failed (a consolidating thread while merging) says so
      // now.
      if (TakeWorkerError(ts)) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      // The workers' hit buffers stay where they are: the final write takes
      // them over and merges them from memory (their threads are forgotten
      // only after it). A read that writes nothing leaves them to go with
      // their threads.
      State(ts).consolidationFinished.store(false);
    }
    LogFilter::CloseAllFilterSockets_E(ts);
    CATCH_AND_RETURN();
    ReportUncompletedCollectedEntries_E(ts);
    CATCH_AND_RETURN();
    CloseAcceptedEntriesFile_E(ts);
    CATCH_AND_RETURN();
    if (cachingHostNames) {
      WriteIPCacheFile_E(ts);
      CATCH_AND_RETURN();
    }
    // The reader's own sums (the single-threaded road counts here); the
    // pipeline's counting threads flushed theirs before the drain ended.
    FlushHitAccumulator_E(ts);
    CATCH_AND_RETURN();
    // The memo of values is of no more use: freed before the final write.
    ResetHitAccumulator(ts);
    // What the read freed (the workers' entries, blocks and memos) goes back
    // to the system before the final write allocates its own: the peak of a
    // build is the larger of the two, not their sum.
    ReturnFreedMemory();
    if (writing) {
      WriteDatabaseData_E(ts, false);
      CATCH_AND_RETURN();
      WriteDatabaseIndices_E(ts);
      CATCH_AND_RETURN();
    }
  }
  if (!config.use_progress_bar && g.serverPush) {
    CloseWaitingPage_E(ts);
    CATCH_AND_RETURN();
  }
  if (detectOnly) return;
  if (g.scanLogInfo) {
    g.scanLogInfo->entriesProcessed = static_cast<long>(g.logLinesProcessed.load());
    g.scanLogInfo->bytesProcessed = g.logBytesProcessed.load();
  }

  bool allRejected = writing && !updating && g.logEntriesAccepted.load() == 0 &&
                     config.write_accepted_entries_to_log.empty() &&
                     !config.allow_empty_log_source;
  if (writing && !allRejected) {
    SeenDataTable(ts);  // every committed database records what it has read
    RebuildSeenInfo_E(ts);
    CATCH_AND_RETURN();
    CommitDatabase_E(ts);
    CATCH_AND_RETURN();
    scope.RunEnded();
  }
  // A build that accepted nothing is not committed (the scope abandons it):
  // the database that was there stays, and the run fails below.
  FinishProgressBar_E(ts);
  CATCH_AND_RETURN();
  if (allRejected) {
    ReportAllRejected_E(ts);
    CATCH_AND_RETURN();
  }
}
