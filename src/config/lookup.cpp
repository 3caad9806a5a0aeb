// Lookup of a value in the configuration file: the first entry a lookup takes, decrypted.
#include <array>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/entry_reader.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "text/text.h"

namespace snp {

namespace {

// Scans the file for the first entry `matches` takes and leaves its decrypted value in storage.
// True when an entry was taken.
template <typename Match>
bool LookUp(ConfigLookup& storage, const char* path, Match matches) {
    storage.number = 0;
    storage.section.clear();
    storage.key.clear();
    storage.value.clear();

    ConfigFileReader reader(path);
    if (!reader.is_open()) return false;  // a missing file gives the empty value, without a message

    ConfigEntry entry;
    while (reader.Next(entry)) {
        if (!matches(entry)) continue;
        storage.number = entry.number.value_or(0);
        storage.section = entry.section;
        storage.key = entry.key;

        // A value of at most 200 characters decrypts to at most 13 groups of 8 bytes.
        std::array<char, 8 * 13 + 1> plain{};
        DecryptConfigValue(entry.value.view(), plain, kConfigKey);
        storage.value.assign(TextOf(plain));
        platform::WipeMemory(plain.data(), plain.size());  // a store the compiler may not drop
        entry.value.clear();
        return true;
    }
    return false;
}

}  // namespace

void ReadConfigValue(ConfigLookup& storage, std::string_view section, std::string_view key,
                     std::int32_t number, const char* path) {
    LookUp(storage, path,
           [&](const ConfigEntry& entry) { return LookupTakes(entry, section, key, number); });
}

bool ReadOptionalConfigValue(ConfigLookup& storage, std::string_view key, const char* path) {
    return LookUp(storage, path,
                  [&](const ConfigEntry& entry) { return OptionalLookupTakes(entry, key); });
}

}  // namespace snp
