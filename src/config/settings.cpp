// The start-up settings' rules.
#include "config/settings.h"

#include <span>
#include <string>

#include "config/config.h"
#include "text/text.h"

namespace snp {

// Holds the start-up settings' rules: each key's value limit, the SCHEMA value and its starting
// schema, TIMEOUT parsing, which entries a lookup takes, and the two lines of a written entry.
// SCHEMA gets kSchemaLimit + 1 characters because StartingSchema drops the last character, which
// SchemaValue adds back as a blank.
std::size_t ValueLimit(std::string_view key) {
    return key == "SCHEMA" ? kSchemaLimit + 1 : kConnectValueLimit;
}

std::string StartingSchema(std::string_view schema_value) {
    // An empty value stays empty rather than underflowing size() - 1; "ab " becomes "ab", then
    // "AB".
    std::string schema(schema_value.substr(0, schema_value.empty() ? 0 : schema_value.size() - 1));
    UpperCase(std::span<char>(schema.data(), schema.size()));
    return schema;
}

std::string SchemaValue(std::string_view schema) {
    return std::string(schema) + ' ';
}

std::optional<std::uint32_t> ParseTimeout(std::string_view value) {
    // Five digits at most keep the sum inside uint32 (99999 fits), and the range check then
    // rejects anything above kMaxTimeoutSeconds.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t seconds = 0;
    for (const char c : value) seconds = seconds * 10 + static_cast<std::uint32_t>(c - '0');
    if (seconds > kMaxTimeoutSeconds) return std::nullopt;
    return seconds;
}

bool LookupTakes(const ConfigEntry& entry, std::string_view section, std::string_view key,
                 std::int32_t number) {
    // An entry without a number (nullopt) equals no number, not even 0.
    return entry.section.view() == section || entry.key.view() == key || entry.number == number;
}

bool OptionalLookupTakes(const ConfigEntry& entry, std::string_view key) {
    return entry.section.view() == key || entry.key.view() == key;
}

std::string FormatConfigEntry(int number, std::string_view key, std::string_view plain) {
    // Number 3 and key LOGIN give ";LOGIN;\n3;LOGIN;<encrypted>\n", so either lookup takes the
    // entry by its section or key field.
    std::string lines = ";";
    lines += key;
    lines += ";\n";
    lines += std::to_string(number);
    lines += ';';
    lines += key;
    lines += ';';
    lines += EncryptConfigValue(plain, kConfigKey);
    lines += '\n';
    return lines;
}

}  // namespace snp
