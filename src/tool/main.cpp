// Program entry of the configuration tool: dispatches to its commands and prints the help.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "db/database.h"
#include "tool/tool.h"

namespace snptool {

namespace {

// Callers print this to stdout when help is asked for (exit 0) and to stderr after a wrong call
// (exit 2).
void PrintHelp(std::FILE* out) {
    std::fputs(
        "snp72k2zeiimp-config - Konfigurationsdatei des Konverters snp72k2zeiimp\n"
        "\n"
        "Aufruf:\n"
        "  snp72k2zeiimp-config write --database DSN --schema NAME --login BENUTZER\n"
        "                             [--password-file DATEI] [--timeout SEKUNDEN]\n"
        "                             [--owner BENUTZER[:GRUPPE]] KONFIGURATIONSDATEI\n"
        "  snp72k2zeiimp-config check KONFIGURATIONSDATEI\n"
        "  snp72k2zeiimp-config test KONFIGURATIONSDATEI\n"
        "  snp72k2zeiimp-config encrypt TEXT\n"
        "  snp72k2zeiimp-config BEFEHL --help\n"
        "  snp72k2zeiimp-config --version\n"
        "\n"
        "Befehle:\n"
        "  write    schreibt die verschl\xFC"
        "sselte Konfigurationsdatei (Datenquelle, Schema,\n"
        "           Benutzer, Passwort, Zeitlimit) mit den Rechten 0600\n"
        "  check    zeigt, was der Konverter beim Start aus der Datei liest, und warnt\n"
        "           vor fehlenden, verdeckten oder fehlerhaften Eintr\xE4"
        "gen\n"
        "  test     meldet sich mit den Werten der Datei an der Datenbank an und liest\n"
        "           aus der Ausweistabelle, wie der Konverter es tut\n"
        "  encrypt  gibt TEXT verschl\xFC"
        "sselt als Hexadezimaltext aus\n"
        "\n"
        "Exit-Code: 0 in Ordnung, 1 Fehler oder Warnungen, 2 falscher Aufruf.\n",
        out);
}

void PrintEncryptHelp(std::FILE* out) {
    // The literals are split after each hex escape because an escape runs on over any following
    // hex digits: "\xDF" "buchstaben" would otherwise swallow the 'b'.
    std::fputs(
        "Aufruf: snp72k2zeiimp-config encrypt TEXT\n"
        "\n"
        "Verschl\xFC"
        "sselt TEXT mit dem eingebauten Schl\xFC"
        "ssel des Konverters und gibt ihn\n"
        "als Hexadezimaltext in Gro\xDF"
        "buchstaben aus, 16 Ziffern je Block von 8 Zeichen,\n"
        "so wie die Werte in der Konfigurationsdatei stehen.\n"
        "F\xFC"
        "r Passw\xF6"
        "rter besser 'write' verwenden: der TEXT steht sonst in der\n"
        "Prozessliste und in der Shell-Historie.\n",
        out);
}

// Only these two spellings; the bare word "help" is accepted by main as a command, not here.
bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// argv[0] is "encrypt". The help check runs over every argument first, so "encrypt abc --help"
// prints the help and exits 0 instead of failing the count check.
int RunEncrypt(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintEncryptHelp(stdout);
            return kToolOk;
        }
    }
    // argc counts the command name, so 2 means exactly one TEXT.
    if (argc != 2) {
        std::fputs("encrypt erwartet genau einen TEXT.\n\n", stderr);
        PrintEncryptHelp(stderr);
        return kToolUsage;
    }
    // Converted before encryption so the hex text holds code page 1252 bytes; on failure the
    // message was already printed, so only the problem code is returned.
    const std::optional<std::string> text = ToCodePage1252(argv[1], "TEXT");
    if (!text) return kToolProblem;
    std::printf("%s\n", snp::EncryptConfigValue(*text, snp::kConfigKey).c_str());
    return kToolOk;
}

}  // namespace

// Scans every argument before judging: a help flag anywhere wins, even after a usage error. An
// argument longer than one character that starts with '-' is an error, while a lone "-" counts as
// a path. A second path also marks an error.
const char* OneConfigurationFile(int argc, char** argv, void (*print_help)(std::FILE*),
                                 int& exit_code) {
    const char* path = nullptr;
    bool usage_error = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help(stdout);
            exit_code = kToolOk;
            return nullptr;
        }
        if ((arg.size() > 1 && arg[0] == '-') || path != nullptr) {
            usage_error = true;
        } else {
            path = argv[i];
        }
    }
    if (usage_error || path == nullptr) {
        // argv[0] is the command's name, so the message reads, for example, "check erwartet genau
        // eine Konfigurationsdatei."
        std::fprintf(stderr, "%s erwartet genau eine Konfigurationsdatei.\n\n", argv[0]);
        print_help(stderr);
        exit_code = kToolUsage;
        return nullptr;
    }
    return path;
}

}  // namespace snptool

int main(int argc, char** argv) {
    using namespace snptool;
    // Values on the command line and on standard input come in the encoding of the operator's
    // locale; they are stored in the converter's code page 1252.
    std::setlocale(LC_ALL, "");
    // With no command at all, the help goes to stderr and the exit code marks a wrong call.
    if (argc < 2) {
        PrintHelp(stderr);
        return kToolUsage;
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintHelp(stdout);
        return kToolOk;
    }
    if (command == "--version") {
        // The version line also reports the driver manager the database layer sees.
        std::printf("snp72k2zeiimp-config %s\nODBC-Treibermanager: %s\n", SNP_VERSION,
                    snp::DriverManagerVersion().c_str());
        return kToolOk;
    }
    // Each command gets argv shifted by one, so its argv[0] is its own name.
    if (command == "write") return RunWrite(argc - 1, argv + 1);
    if (command == "check") return RunCheck(argc - 1, argv + 1);
    if (command == "test") return RunTest(argc - 1, argv + 1);
    if (command == "encrypt") return RunEncrypt(argc - 1, argv + 1);
    // Any other word, including an option given before a command, is reported as an unknown
    // command with the full help on stderr.
    std::fprintf(stderr, "Unbekannter Befehl '%s'.\n\n", argv[1]);
    PrintHelp(stderr);
    return kToolUsage;
}
