// quarrix-admin encrypt-config: makes the enciphered configuration token (`config.enc`) from
// KEY=VALUE text, with the key material of ENCRYPTION_KEY, as the program opens it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <QSaveFile>
#include <QStringDecoder>

#include "app/admin/admin_command.h"
#include "common/app_dir.h"
#include "config/fernet.h"
#include "config/secure_config.h"

namespace {

constexpr std::size_t MIN_MATERIAL_BYTES = 32;

// Whole or not at all (a temporary file beside the target, renamed), readable by the owner only.
bool write_token_file(const std::string& path, const std::string& content) {
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered: a short write (disk full, size limit) shows in write()'s answer; a buffered one
    // can be lost in the flush at commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
    const auto size = static_cast<qint64>(content.size());
    if (file.write(content.data(), size) != size) return false;
    return file.commit();
}

int usage() {
    std::cerr << "usage: quarrix-admin encrypt-config [--output FILE] [INPUT]\n"
                 "  Reads KEY=VALUE lines from INPUT (standard input when missing or \"-\") and writes the\n"
                 "  token to FILE (standard output when missing). The key material is ENCRYPTION_KEY from\n"
                 "  the environment or the configuration's .env file.\n";
    return 2;
}

int run_encrypt_config(const std::vector<std::string>& args) {
    std::string input = "-";
    std::string output;
    bool have_input = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--output" || args[i] == "-o") {
            if (i + 1 >= args.size()) return usage();
            output = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            usage();
            return 0;
        } else if (!have_input) {
            input = args[i];
            have_input = true;
        } else {
            return usage();
        }
    }

    try {
        for (const auto& dir : qx::configuration_directories()) qx::SecureConfig::load_env_file(dir / qx::SecureConfig::ENV_FILE);
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << "\n";
        return 1;
    }
    const char* material = std::getenv("ENCRYPTION_KEY");
    if (!material || !*material) {
        std::cerr << "[ERROR] ENCRYPTION_KEY is not set\n";
        return 1;
    }
    // Short material is filled up with a fixed byte: a few bytes leave only a few possible keys.
    const auto decoded = qx::fernet::base64_decode_lenient(material);
    if (decoded && decoded->size() < MIN_MATERIAL_BYTES) {
        std::cerr << "[ERROR] ENCRYPTION_KEY holds " << decoded->size() << " bytes of key material; at least "
                  << MIN_MATERIAL_BYTES << " are needed. Make new material with: openssl rand -base64 32\n";
        return 1;
    }
    const auto key = qx::SecureConfig::fernet_key_from_material(material);
    if (!key) {
        std::cerr << "[ERROR] " << key.error() << "\n";
        return 1;
    }

    std::string text;
    if (input == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::cerr << "[ERROR] cannot open " << input << "\n";
            return 1;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
    if (decoder.hasError()) {
        std::cerr << "[ERROR] the configuration text is not UTF-8\n";
        return 1;
    }
    const auto config = qx::SecureConfig::parse_config_text(text);
    if (config.empty()) {
        std::cerr << "[ERROR] no KEY=VALUE lines in the configuration text\n";
        return 1;
    }

    const auto token = qx::fernet::encrypt(text, *key);
    if (!token) {
        std::cerr << "[ERROR] " << token.error() << "\n";
        return 1;
    }
    if (output.empty()) {
        std::cout << *token << "\n";
    } else {
        if (!write_token_file(output, *token + "\n")) {
            std::cerr << "[ERROR] cannot write " << output << "\n";
            return 1;
        }
    }
    // Key names only: the values are what the token keeps secret.
    std::cerr << "[OK] Enciphered " << config.size() << " keys:";
    for (const auto& entry : config) std::cerr << " " << entry.first;
    std::cerr << "\n";
    return 0;
}

const qx::admin::Command encrypt_config{"encrypt-config",
                                        "makes the enciphered configuration token from KEY=VALUE text",
                                        &run_encrypt_config};

}  // namespace
