#include "support/installation.h"

#include <cstdio>
#include <filesystem>

const char kCommonLogProfile[] =
    "treat_brackets_as_quotes true\n"
    "common_log_format true\n"
    "log_date_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_field_info\n"
    "  standard\n"
    "  hostname host 1 0 . false false false \"\"\n"
    "  date/time date/time 4 1 \"\" false false false \"\"\n"
    "  operation flat 5 1 \"\" false false false \"\"\n"
    "  page page 5 2 /? true true false \"\"\n"
    "  protocol flat 5 3 \"\" false false false \"\"\n"
    "  \"server response\" response 6 0 \"\" false false false \"\"\n"
    "  size size 7 0 \"\" false false false \"\"\n"
    "  field_end\n"
    "database_field_info\n"
    "  standard\n"
    "  date/time 0 3 false \"\"\n"
    "  page 0 9 false \"\"\n"
    "  hostname 0 2 false \"\"\n"
    "  \"server response\" 0 2 false \"\"\n"
    "  field_end\n"
    "cross_reference_groups\n"
    "  date/time page xref_group_end\n"
    "  hostname \"server response\" xref_group_end\n"
    "xref_groups_end\n"
    "count_hits true\n"
    "count_page_views true\n"
    "count_bandwidth true\n"
    "count_visitors false\n";

std::string SmallProfile() { return std::string(kCommonLogProfile) + "num_database_segments 2\n"; }

std::string CommonLogLine(int day, const std::string& page, long long size,
                          const std::string& host) {
  char date[32];
  std::snprintf(date, sizeof date, "%02d/Mar/2024:10:00:00", day);
  return host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.0\" 200 " +
         std::to_string(size) + "\n";
}

std::string TotalsOf(const std::string& output) {
  size_t start = output.find("\nhits: ");
  if (start == std::string::npos) return output;
  size_t end = output.find('\n', output.find("bandwidth: ", start));
  return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}
