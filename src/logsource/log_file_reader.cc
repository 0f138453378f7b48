/*
 * Turns a log file on disk into a run of byte blocks, whatever its compression. Open acquires the
 * handles of one kind and records that kind; Read_E dispatches on it, and the bzip2 and zip paths
 * keep flags between calls so that a block can end anywhere and the next call resumes there. The
 * library reports damage by its own codes, which become text and pass through one raising helper.
 * Close returns the object to its unopened state and also runs before each Open and after a failed
 * one. After a failed Open, RaiseOpenFailure_E can be called for the message, since it needs no
 * open reader.
 */
#include "logsource/log_file_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// Decompressing readers take an int count.
constexpr uint64_t kMaxChunk = 1u << 30;

bool EndsWithIgnoringCase(const sstring& text, const char* suffix) {
  unsigned long n = std::strlen(suffix);
  // Without this check a text shorter than the suffix would make the pointer below start before
  // the text: "gz" has 2 characters against the 3 of ".gz".
  if (text.length() < n) return false;
  return strncasecmp(text.c_str() + text.length() - n, suffix, n) == 0;
}

const char* Bzip2ErrorText(int code) {
  switch (code) {
    case BZ_DATA_ERROR: return "data integrity error";
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_UNEXPECTED_EOF: return "unexpected end of file";
    case BZ_IO_ERROR: return "read error";
    case BZ_MEM_ERROR: return "out of memory";
    default: return "bzip2 error";
  }
}

// Takes both minizip's codes and zlib's, because unzReadCurrentFile hands on the codes of inflate.
// Other codes keep their number in the text, so -102 gives "zip error -102".
sstring ZipErrorText(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "CRC error";
    case UNZ_BADZIPFILE: return "damaged zip file";
    case UNZ_ERRNO: return "read error";
    case Z_DATA_ERROR: return "data error";
    default: return sstring("zip error ") + sstring(std::to_string(code));
  }
}

}  // namespace

// Judges by the name's ending alone and never looks at the content: "ACCESS.LOG.GZ" is gzip, while
// "access.gz.txt" is plain.
LogFileReader::Kind LogFileReader::KindOfName(const sstring& name) {
  if (EndsWithIgnoringCase(name, ".gz")) return Kind::kGzip;
  if (EndsWithIgnoringCase(name, ".bz") || EndsWithIgnoringCase(name, ".bz2")) return Kind::kBzip2;
  if (EndsWithIgnoringCase(name, ".zip")) return Kind::kZip;
  return Kind::kPlain;
}

bool LogFileReader::Open(const sstring& path, Kind kind, const sstring& shownName) {
  Close();
  shownName_ = shownName;
  bool opened = false;
  switch (kind) {
    case Kind::kGzip:
      gzipFile_ = gzopen(path.c_str(), "rbe");
      // The buffer size can be set only before the first read of the file.
      if (gzipFile_) gzbuffer(gzipFile_, 128 * 1024);
      opened = gzipFile_ != nullptr;
      break;
    case Kind::kBzip2: {
      bzip2Stream_ = fopen(path.c_str(), "rbe");
      int error = BZ_OK;
      if (bzip2Stream_) {
        bzip2File_ = BZ2_bzReadOpen(&error, bzip2Stream_, 0, 0, nullptr, 0);
        if (error != BZ_OK) bzip2File_ = nullptr;
      }
      opened = bzip2File_ != nullptr;
      // The end flags outlive Close, so they are cleared here; otherwise a reader used for a
      // second file would report its end at once.
      bzip2Ended_ = false;
      bzip2StreamEnded_ = false;
      break;
    }
    case Kind::kZip:
      zipFile_ = unzOpen64(path.c_str());
      opened = zipFile_ != nullptr;
      zipFirstMember_ = true;
      zipEnded_ = false;
      zipMemberOpen_ = false;
      break;
    case Kind::kPlain:
      plainFile_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      opened = plainFile_ >= 0;
      break;
    case Kind::kNone: break;
  }
  kind_ = kind;
  // Releases what a half-finished open left behind, such as a bzip2Stream_ without a bzip2File_,
  // and puts kind_ back to kNone so that IsOpen is false.
  if (!opened) Close();
  return opened;
}

// A return of 0 means either the end or a failure, so a caller must look for a raised error before
// taking it as the end. A block may be shorter than size without the file having ended.
uint64_t LogFileReader::Read_E(ThreadStruct& ts, char* buffer, uint64_t size) {
  switch (kind_) {
    case Kind::kPlain: {
      for (;;) {
        ssize_t n = read(plainFile_, buffer, std::min<uint64_t>(size, SSIZE_MAX));
        if (n >= 0) return static_cast<uint64_t>(n);
        // A signal that interrupts the read before any byte arrives is no failure; the read is
        // simply tried again.
        if (errno == EINTR) continue;
        Raise_E(ts, "{ERROR_READ_FILE}", {Literal(shownName_)}, __FILE__, __LINE__);
        return 0;
      }
    }
    case Kind::kGzip: {
      // The cap keeps the count within an int, which is what gzread returns: a request for 3 GiB
      // is cut to 1073741824 bytes and the caller asks again for the rest.
      int n = gzread(gzipFile_, buffer, static_cast<unsigned>(std::min(size, kMaxChunk)));
      int code = Z_OK;
      const char* message = gzerror(gzipFile_, &code);
      // A truncated file ends a read with Z_BUF_ERROR rather than -1.
      if (n < 0 || (n == 0 && code != Z_OK)) {
        RaiseDecompressError(ts, message ? message : "gzip error", __FILE__, __LINE__);
        return 0;
      }
      return static_cast<uint64_t>(n);
    }
    case Kind::kBzip2: return ReadBzip2_E(ts, buffer, size);
    case Kind::kZip: return ReadZip_E(ts, buffer, size);
    case Kind::kNone: break;
  }
  return 0;
}

uint64_t LogFileReader::ReadBzip2_E(ThreadStruct& ts, char* buffer, uint64_t size) {
  for (;;) {
    // Once the last stream is closed bzip2File_ is null, so further calls must stop here.
    if (bzip2Ended_) return 0;
    if (bzip2StreamEnded_) {
      // bzip2 files may hold several streams one after another (parallel
      // compressors write them so); each is read in turn.
      int error = BZ_OK;
      void* unused = nullptr;
      int unusedCount = 0;
      BZ2_bzReadGetUnused(&error, bzip2File_, &unused, &unusedCount);
      // The unused bytes lie in the bzip2 reader's own buffer, which BZ2_bzReadClose frees, so
      // they are copied first. They were already taken from bzip2Stream_ and would otherwise be
      // lost: if the library had read 5000 bytes and the stream ended after 3000, rest holds the
      // 2000 that begin the next stream.
      std::string rest(static_cast<const char*>(unused), error == BZ_OK ? unusedCount : 0);
      BZ2_bzReadClose(&error, bzip2File_);
      bzip2File_ = nullptr;
      bzip2StreamEnded_ = false;
      if (rest.empty()) {
        // Opening a further stream at the end of the file would give an "unexpected end of file"
        // error, so one byte is probed first. EOF here is the regular end; any other byte is put
        // back for the next stream.
        int c = fgetc(bzip2Stream_);
        if (c == EOF) {
          if (ferror(bzip2Stream_)) {
            RaiseDecompressError(ts, "read error", __FILE__, __LINE__);
            return 0;
          }
          bzip2Ended_ = true;
          return 0;
        }
        ungetc(c, bzip2Stream_);
      }
      bzip2File_ = BZ2_bzReadOpen(&error, bzip2Stream_, 0, 0, rest.empty() ? nullptr : rest.data(),
                                  static_cast<int>(rest.size()));
      if (error != BZ_OK) {
        bzip2File_ = nullptr;
        RaiseDecompressError(ts, Bzip2ErrorText(error), __FILE__, __LINE__);
        return 0;
      }
    }
    int error = BZ_OK;
    int n = BZ2_bzRead(&error, bzip2File_, buffer, static_cast<int>(std::min(size, kMaxChunk)));
    if (error == BZ_OK) {
      if (n > 0) return static_cast<uint64_t>(n);
      continue;
    }
    if (error == BZ_STREAM_END) {
      // Only notes the end; the switch to the next stream waits for the next turn of the loop, so
      // the last bytes of this one are delivered first. A stream that holds no data leads straight
      // on to the next.
      bzip2StreamEnded_ = true;
      if (n > 0) return static_cast<uint64_t>(n);
      continue;
    }
    RaiseDecompressError(ts, Bzip2ErrorText(error), __FILE__, __LINE__);
    return 0;
  }
}

// Each turn of the loop opens the next member if none is open, then reads from it. At a member's
// end its data is checked, it is closed, and any line end it lacks is delivered as a block of its
// own before the loop moves on.
uint64_t LogFileReader::ReadZip_E(ThreadStruct& ts, char* buffer, uint64_t size) {
  unzFile zip = static_cast<unzFile>(zipFile_);
  for (;;) {
    if (zipEnded_) return 0;
    if (!zipMemberOpen_) {
      int result;
      if (zipFirstMember_) {
        zipFirstMember_ = false;
        unz_global_info64 info;
        if (unzGetGlobalInfo64(zip, &info) != UNZ_OK) {
          RaiseDecompressError(ts, "cannot read the list of members", __FILE__, __LINE__);
          return 0;
        }
        // An archive without members is a valid, empty log and not an error.
        if (info.number_entry == 0) {
          zipEnded_ = true;
          return 0;
        }
        result = unzGoToFirstFile(zip);
      } else {
        result = unzGoToNextFile(zip);
      }
      if (result == UNZ_END_OF_LIST_OF_FILE) {
        zipEnded_ = true;
        return 0;
      }
      char name[1024] = {0};
      unz_file_info64 member;
      // minizip adds no NUL to a name that fills the buffer, so the last byte is held back and
      // stays zero. A name over 1023 bytes is cut, which affects only the messages.
      if (result != UNZ_OK || unzGetCurrentFileInfo64(zip, &member, name, sizeof name - 1, nullptr,
                                                      0, nullptr, 0) != UNZ_OK) {
        RaiseDecompressError(ts, "cannot read the list of members", __FILE__, __LINE__);
        return 0;
      }
      zipMemberName_ = name;
      result = unzOpenCurrentFile(zip);
      if (result != UNZ_OK) {
        RaiseDecompressError(ts, "member " + zipMemberName_ + ": " + ZipErrorText(result),
                             __FILE__, __LINE__);
        return 0;
      }
      zipMemberOpen_ = true;
      zipMemberLineEnd_.Reset();
      zipMemberSize_ = member.uncompressed_size;
      zipMemberCrc_ = member.crc;
      zipMemberRead_ = 0;
      // This call gives the CRC's starting value, 0, so an empty member with size 0 and CRC 0
      // passes the check.
      zipMemberReadCrc_ = crc32(0L, Z_NULL, 0);
    }
    int n = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(std::min(size, kMaxChunk)));
    if (n < 0) {
      RaiseDecompressError(ts, "member " + zipMemberName_ + ": " + ZipErrorText(n), __FILE__,
                           __LINE__);
      return 0;
    }
    if (n > 0) {
      zipMemberRead_ += static_cast<uint64_t>(n);
      // Continues the CRC from the blocks before, so it covers the whole member however the reads
      // divide it.
      zipMemberReadCrc_ = crc32(zipMemberReadCrc_, reinterpret_cast<const Bytef*>(buffer),
                                static_cast<uInt>(n));
      zipMemberLineEnd_.Note(buffer, static_cast<uint64_t>(n));
      return static_cast<uint64_t>(n);
    }
    // The library checks the CRC only of a member whose data ran to its
    // promised end; a member whose compressed data ends early, or is damaged
    // so that it inflates to other bytes, is checked here.
    if (!CheckZipMember_E(ts)) return 0;
    int result = unzCloseCurrentFile(zip);
    // Cleared before the result is examined, so that Close does not close the member a second time
    // after an error.
    zipMemberOpen_ = false;
    if (result != UNZ_OK) {
      RaiseDecompressError(ts, "member " + zipMemberName_ + ": " + ZipErrorText(result), __FILE__,
                           __LINE__);
      return 0;
    }
    // Each member is a log of its own: its last line ends before the next.
    if (uint64_t added = zipMemberLineEnd_.Finish(buffer)) return added;
  }
}

bool LogFileReader::CheckZipMember_E(ThreadStruct& ts) {
  // The size is compared first because it tells more than a CRC mismatch: a member promising 5000
  // bytes that yields 4096 is reported with both numbers.
  if (zipMemberRead_ != zipMemberSize_) {
    RaiseDecompressError(ts,
                         "member " + zipMemberName_ + " ends after " +
                             sstring(std::to_string(zipMemberRead_)) + " of its " +
                             sstring(std::to_string(zipMemberSize_)) + " bytes",
                         __FILE__, __LINE__);
    return false;
  }
  if (zipMemberReadCrc_ != zipMemberCrc_) {
    RaiseDecompressError(ts, "member " + zipMemberName_ + ": its data is damaged (CRC error)",
                         __FILE__, __LINE__);
    return false;
  }
  return true;
}

const char* LogFileReader::ZipOpenProblem(const sstring& path) {
  struct stat st;
  // Null here means only that the trouble is not the archive's content; RaiseOpenFailure_E then
  // reports a plain read error.
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) return nullptr;
  if (st.st_size == 0) return "the file is empty: 0 bytes, no zip archive";
  unzFile zip = unzOpen64(path.c_str());
  if (zip) {
    unzClose(zip);
    return nullptr;
  }
  return "its list of members is missing: the zip archive is cut short, or the file is no zip "
         "archive";
}

void LogFileReader::RaiseOpenFailure_E(ThreadStruct& ts, const sstring& path, Kind kind,
                                       const sstring& shownName) {
  const char* problem = kind == Kind::kZip ? ZipOpenProblem(path) : nullptr;
  if (problem) {
    Raise_E(ts, "{ERROR_DECOMPRESS_LOG_FILE}", {Literal(shownName), Literal(problem)}, __FILE__,
            __LINE__);
  } else {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(shownName)}, __FILE__, __LINE__);
  }
}

// file and line come from the caller, so the error points to the step that failed and not to this
// helper.
void LogFileReader::RaiseDecompressError(ThreadStruct& ts, const sstring& detail, const char* file,
                                         unsigned long line) {
  Raise_E(ts, "{ERROR_DECOMPRESS_LOG_FILE}", {Literal(shownName_), Literal(detail)}, file, line);
}

// May be called repeatedly, as each handle is reset once released. Inner handles go before outer
// ones: the bzip2 reader before the FILE under it, which BZ2_bzReadClose leaves open, and the zip
// member before its archive.
void LogFileReader::Close() {
  if (plainFile_ >= 0) close(plainFile_);
  plainFile_ = -1;
  if (gzipFile_) gzclose_r(gzipFile_);
  gzipFile_ = nullptr;
  if (bzip2File_) {
    int error;
    BZ2_bzReadClose(&error, bzip2File_);
  }
  bzip2File_ = nullptr;
  if (bzip2Stream_) fclose(bzip2Stream_);
  bzip2Stream_ = nullptr;
  if (zipFile_) {
    unzFile zip = static_cast<unzFile>(zipFile_);
    if (zipMemberOpen_) unzCloseCurrentFile(zip);
    unzClose(zip);
  }
  zipFile_ = nullptr;
  zipMemberOpen_ = false;
  kind_ = Kind::kNone;
}
