// The database's own files read from bytes, as a damaged disk may leave
// them: a segment file (header, slot table, visitor lists), an items file, a
// hierarchy file, a bare list image, a seen-data file and a commit file. The
// first byte of the input chooses the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_directory.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "fuzz/fuzz_support.h"
#include "logsource/seen_data.h"
#include "runtime/database_info.h"
#include "runtime/integer_lists.h"

namespace {

FuzzContext* context = nullptr;
std::string directory;

void ReadSegment(ThreadStruct& ts, const std::string& path) {
  {
    Database table(ts, 0, 0, path.c_str(), false, false);
    table.CheckSegmentFile_E(ts);
    context->ForgetError();
  }
  // Read as consolidation reads it, whatever the check said.
  Database table(ts, 0, 0, path.c_str(), false, false);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  table.LoadHeaderFromDisk_E(ts, file);
  if (!ts.errorFlag) table.LoadEntriesFromDisk_E(ts, file);
  if (!ts.errorFlag) {
    IntegerLists lists(ts, false);
    lists.ReadFromFile_E(ts, file, sstring(path));
  }
  std::fclose(file);
}

void ReadListImage(ThreadStruct& ts, std::string_view bytes) {
  std::string copy(bytes);
  if (FILE* file = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb")) {
    if (copy.empty()) std::fgetc(file);
    IntegerLists lists(ts, false);
    lists.ReadFromFile_E(ts, file, "list image");
    std::fclose(file);
  }
  context->ForgetError();
  if (FILE* file = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb")) {
    uint64_t measured = 0;
    (void)IntegerLists::MeasureFileImage(file, measured);
    std::fclose(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  context = new FuzzContext();
  context->ReadBuiltInDescription("ApacheCombined");
  directory = FuzzDataDirectory() + "Databases/fuzz/";
  std::filesystem::create_directories(directory + "hits_xrefgroup0");
  ThreadStruct& ts = context->ts();
  context->config().configName = "fuzz";
  ts.globals->databaseInfo->databaseDirectory = sstring(directory);
  InitializeDatabase_E(ts);
  context->ForgetError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ThreadStruct& ts = context->ts();
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: {
      std::string path = directory + "hits_xrefgroup0/db0";
      if (WriteFuzzFile(path, bytes)) ReadSegment(ts, path);
      break;
    }
    case 1:
      if (WriteFuzzFile(ItemsFilePath(ts, 0).str(), bytes)) ReadItemsFile_E(ts, 0);
      break;
    case 2:
      if (WriteFuzzFile(SubitemsFilePath(ts, 0).str(), bytes)) ReadSubitemsFile_E(ts, 0);
      break;
    case 3: ReadListImage(ts, bytes); break;
    case 4:
      (void)SeenDataTextIsSound(bytes);
      (void)ParseSeenData(bytes);
      break;
    default: {
      // A commit left by an interrupted run: its names stay inside the
      // database directory.
      if (WriteFuzzFile(directory + "commit", bytes)) RecoverDatabase_E(ts);
      std::filesystem::remove(directory + "commit");
      break;
    }
  }
  context->EndInput();
  return 0;
}
