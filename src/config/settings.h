// The settings the converter reads from its configuration file at start-up: their keys, what
// each can hold, how a value becomes the setting, and how an entry is written.  The converter's
// start-up and the configuration tool both go by these rules, so that the tool cannot drift from
// the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/entry_reader.h"

namespace snp {

/// The four settings start-up looks up, in the order it looks them up.
inline constexpr const char* kStartUpKeys[] = {"DATABASE", "SCHEMA", "LOGIN", "PASS"};

/// What the connection takes: DSN, login and password travel in fields of 23 characters.
inline constexpr std::size_t kConnectValueLimit = 23;
/// The starting schema holds 31 characters; the file's SCHEMA value one more, because start-up
/// drops its last character.
inline constexpr std::size_t kSchemaLimit = 31;
/// The terminal name of the command line.
inline constexpr std::size_t kTerminalLimit = 10;

/// The most characters the value of `key` may have in the file.
std::size_t ValueLimit(std::string_view key);

/// The starting schema made of a SCHEMA value: the value less its last character, then
/// upper-cased (a..z only).  A value of one character or none gives the empty schema.
std::string StartingSchema(std::string_view schema_value);
/// The SCHEMA value that gives `schema` as the starting schema (the name and one blank).
std::string SchemaValue(std::string_view schema);

/// The optional setting of the time limit, in seconds, of the login and of every statement.
inline constexpr const char* kTimeoutKey = "TIMEOUT";
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 30;
inline constexpr std::uint32_t kMaxTimeoutSeconds = 86400;
/// The seconds a TIMEOUT value stands for: decimal digits only, 0 to kMaxTimeoutSeconds.
/// Nothing for any other text.
std::optional<std::uint32_t> ParseTimeout(std::string_view value);

/// Whether a lookup for (section, key, number) takes an entry: any one of the three suffices.
/// This is why an entry with an empty section field or the number 0 is taken by every start-up
/// lookup (section "", number 0) that reaches it.
bool LookupTakes(const ConfigEntry& entry, std::string_view section, std::string_view key,
                 std::int32_t number);
/// Whether the lookup of an optional setting takes an entry: only by its section or key field.
bool OptionalLookupTakes(const ConfigEntry& entry, std::string_view key);

/// The two lines of an entry that every lookup reads as intended: ";KEY;" and
/// "NUMBER;KEY;" followed by the encrypted value.  `number` should not be 0.
std::string FormatConfigEntry(int number, std::string_view key, std::string_view plain);

}  // namespace snp
