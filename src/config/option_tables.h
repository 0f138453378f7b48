// The built-in options as data. Each option group is one const table of
// OptionSpec rows in registration order; its group function (ConfigInitLog and
// the others, option_registry.h) turns the rows into ConfigCommands. The rows
// also carry each option's default: the values that the built-in default
// profile gives it, as configuration text.
//
// The tables are constant and may be read from any thread.
#ifndef VENDRIX_CONFIG_OPTION_TABLES_H_
#define VENDRIX_CONFIG_OPTION_TABLES_H_

#include <cstdint>
#include <span>
#include <vector>

#include "config/config_types.h"

struct ThreadStruct;

enum class ArgKind : uint8_t { kBool, kLong, kBytes, kString, kPathname, kPermissions };

// One argument as registered: its kind, initial value (bool and long kinds)
// and the bounds of a long.
struct ArgSpec {
  ArgKind kind;
  long initial;
  long min;
  long max;
};

// OptionSpec::flags
inline constexpr uint8_t kOptionOut = 0x1;  // not in the saved configuration
inline constexpr uint8_t kOptionCgi = 0x2;  // refused from request words and forms
                                            // unless the user is the administrator

struct OptionSpec {
  const char* longName;
  const char* shortcut;
  std::span<const ArgSpec> args;  // empty for a block read by its owner
  ConfigCategory category;
  int commandType;
  uint8_t flags;
  // The default as the values of the option's configuration text: the whole
  // value for an option of one argument, else the values separated by single
  // blanks. Null when the default profile leaves the option out (it keeps its
  // initial values).
  const char* defaultText;
};

// The default sender and view recipient address: a placeholder that the
// e-mail code treats as no address at all.
inline constexpr const char kPlaceholderEmailAddress[] = "nobody@example.invalid";

// Arguments shared by many options.
inline constexpr ArgSpec kArgBool[] = {{ArgKind::kBool, 0, 0, 0}};
inline constexpr ArgSpec kArgBoolTrue[] = {{ArgKind::kBool, 1, 0, 0}};  // starts true
inline constexpr ArgSpec kArgLongAny[] = {{ArgKind::kLong, 0, kLongMin, kLongMax}};
inline constexpr ArgSpec kArgLongFrom0[] = {{ArgKind::kLong, 0, 0, kLongMax}};
inline constexpr ArgSpec kArgLongFrom1[] = {{ArgKind::kLong, 0, 1, kLongMax}};
inline constexpr ArgSpec kArgBytes[] = {{ArgKind::kBytes, 0, 0, 0}};
inline constexpr ArgSpec kArgString[] = {{ArgKind::kString, 0, 0, 0}};
inline constexpr ArgSpec kArgPath[] = {{ArgKind::kPathname, 0, 0, 0}};
inline constexpr ArgSpec kArgPerm[] = {{ArgKind::kPermissions, 0, 0, 0}};
inline constexpr ArgSpec kArgRgb[] = {
    {ArgKind::kLong, 0, 0, 255}, {ArgKind::kLong, 0, 0, 255}, {ArgKind::kLong, 0, 0, 255}};
inline constexpr std::span<const ArgSpec> kArgBlock{};

// The group tables, in registration order within each group.
extern const std::span<const OptionSpec> kGlobalOptions;
extern const std::span<const OptionSpec> kFilterOptions;
extern const std::span<const OptionSpec> kLocationOptions;
extern const std::span<const OptionSpec> kLogOptions;
extern const std::span<const OptionSpec> kMiscOptions;
extern const std::span<const OptionSpec> kOutputOptions;
extern const std::span<const OptionSpec> kGraphOptions;
extern const std::span<const OptionSpec> kGraph2Options;
extern const std::span<const OptionSpec> kTableOptions;
extern const std::span<const OptionSpec> kHeaderOptions;
extern const std::span<const OptionSpec> kDatabaseOptions;
extern const std::span<const OptionSpec> kAnnotationsOptions;
extern const std::span<const OptionSpec> kNetworkOptions;
extern const std::span<const OptionSpec> kSecurityOptions;
extern const std::span<const OptionSpec> kServerSideIncludeOptions;
extern const std::span<const OptionSpec> kOptimizationOptions;
extern const std::span<const OptionSpec> kLogSourceGlobalOptions;

// Every built-in option in registration order.
const std::vector<const OptionSpec*>& BuiltInOptionSpecs();
// The row of a built-in option by exact long name; null when there is none.
const OptionSpec* FindOptionSpec(const char* longName);

// The default pie chart slice colours: slice number, red, green, blue. The
// default profile gives one pie_chart_slice_color line for each.
struct PieSliceDefault {
  long slice;
  long red;
  long green;
  long blue;
};
extern const std::span<const PieSliceDefault> kDefaultPieSliceColors;

#endif  // VENDRIX_CONFIG_OPTION_TABLES_H_
