// The database options: where the database lies and how it is built (threads,
// buffers, caches, hash tables, segments), what it counts, how visitor
// sessions are cut, what a user may browse, expiry, and the blocks of the
// database fields and cross-reference groups.
#include "config/option_tables.h"

namespace {

constexpr uint8_t kCgi = kOptionCgi;

constexpr ArgSpec kArgSurplusFactor[] = {{ArgKind::kLong, 0, 1, 9}};
// A factor below 2 could never make a full table larger.
constexpr ArgSpec kArgExpansionFactor[] = {{ArgKind::kLong, 0, 2, kLongMax}};

constexpr OptionSpec kDatabase[] = {
    {"database_directory", "dd", kArgPath, kCategoryDatabase, 17, kCgi, ""},
    {"prompt_before_erasing_database", "pbed", kArgBool, kCategoryDatabase, 17, 0, "true"},
    {"force_database_steal", "fds", kArgBool, kCategoryObsolete, 17, 0, "false"},
    {"force_database_reload", "fdr", kArgBool, kCategoryObsolete, 17, 0, "false"},
    {"allow_empty_log_source", "aels", kArgBool, kCategoryDatabase, 17, 0, "false"},
    {"multithread_log_reading", "mlr", kArgBool, kCategoryInternal, 5, 0, "false"},
    {"log_parsing_threads", "lpt", kArgLongFrom1, kCategoryInternal, 5, 0, "1"},
    {"log_filtering_threads", "lft", kArgLongFrom1, kCategoryInternal, 5, 0, "1"},
    {"database_feeding_threads", "dft", kArgLongFrom1, kCategoryInternal, 5, 0, "1"},
    {"database_consolidating_threads", "dct", kArgLongFrom1, kCategoryInternal, 5, 0, "1"},
    {"database_write_buffer_size", "dwbs", kArgBytes, kCategoryDatabase, 17, 0, "10M"},
    {"maximum_visitor_memory_usage", "mvmu", kArgBytes, kCategoryDatabase, 17, 0, "5M"},
    {"database_read_cache_size", "drcs", kArgLongFrom0, kCategoryDatabase, 17, 0, "5000"},
    {"database_disk_write_buffer_size", "ddwbs", kArgBytes, kCategoryDatabase, 17, 0, "200M"},
    {"maximum_session_memory_usage", "msmu", kArgBytes, kCategoryDatabase, 17, 0, "10M"},
    {"automatically_update_when_older_than", "auwot", kArgLongFrom0, kCategoryDatabase, 5, 0,
     "86400"},
    {"database_freshness", "df", kArgLongFrom0, kCategoryDatabase, 17, 0, "0"},
    {"database_access_chunk_size", "dacs", kArgLongFrom1, kCategoryDatabase, 17, 0, "1024"},
    {"hash_table_starting_size", "htss", kArgLongFrom1, kCategoryDatabase, 17, 0, "4096"},
    {"hash_table_surplus_factor", "htsf", kArgSurplusFactor, kCategoryDatabase, 17, 0, "1"},
    {"hash_table_expansion_factor", "htef", kArgExpansionFactor, kCategoryDatabase, 17, kCgi, "2"},
    {"num_database_segments", "nds", kArgLongFrom1, kCategoryDatabase, 17, kCgi, "10"},
    {"num_database_fields", "ndf", kArgLongFrom1, kCategoryObsolete, 17, kCgi, "1"},
    {"count_hits", "ch", kArgBool, kCategoryStructure, 17, kCgi, "false"},
    {"count_page_views", "cpv", kArgBool, kCategoryStructure, 17, kCgi, "true"},
    {"count_bandwidth", "cb", kArgBool, kCategoryStructure, 17, kCgi, "false"},
    {"count_visitors", "cv", kArgBool, kCategoryStructure, 17, kCgi, "false"},
    {"track_session_information", "tsi", kArgBool, kCategoryStructure, 17, kCgi, "false"},
    {"tally_hits_on_directories_only", "thodo", kArgBool, kCategoryStructure, 17, kCgi, "true"},
    {"omit_ip_numbers_from_host_hierarchy", "oinfhh", kArgBool, kCategoryStructure, 17, kCgi,
     "false"},
    {"session_timeout", "st", kArgLongFrom1, kCategoryStatsMisc, 17, 0, "1800"},
    {"max_session_duration", "msd", kArgLongFrom1, kCategoryStatsMisc, 17, 0, "7200"},
    {"apparent_statistics_root", "asr", kArgString, kCategorySecurity, 17, kCgi, "nofilters"},
    {"expire_database_data", "edd", kArgString, kCategoryDatabase, 17, 0, ""},
    {"database_field_info", "dfi", kArgBlock, kCategoryDatabaseFields, 13, kCgi, nullptr},
    {"cross_reference_groups", "crg", kArgString, kCategoryXrefs, 17, kCgi, "xref_groups_end"},
};

}  // namespace

const std::span<const OptionSpec> kDatabaseOptions = kDatabase;
