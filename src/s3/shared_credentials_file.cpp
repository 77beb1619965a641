/*
 * Scans an INI file line by line, remembering whether the current section is the wanted profile,
 * and keeps the values of the key names it knows. The scan runs to the end of the file, so
 * repeated sections of one profile are merged and a repeated name keeps its last value.
 */
#include "s3/shared_credentials_file.hpp"

#include <cctype>
#include <fstream>

#include "s3/ascii_lower.hpp"

namespace gridmill::s3 {

namespace {

std::string_view trim(std::string_view text) {
    // Takes unsigned char because std::isspace is undefined for negative values. It also drops the
    // "\r" of CRLF files.
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<S3Credentials> read_shared_credentials(const std::string& file,
                                                     std::string_view profile) {
    S3Credentials credentials;
    // A file that does not open fails the first getline, leaving `found` false.
    std::ifstream input(file);
    bool in_profile = false;
    bool found = false;
    std::string raw_line;
    while (std::getline(input, raw_line)) {
        const std::string_view line = trim(raw_line);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            in_profile = trim(line.substr(1, line.size() - 2)) == profile;
            found = found || in_profile;
            continue;
        }
        // Splits at the first delimiter only: "name = ab=c" keeps the value "ab=c".
        const size_t delimiter = line.find_first_of("=:");
        if (!in_profile || delimiter == std::string_view::npos) {
            continue;
        }
        // Names are case-insensitive, as the AWS tools' INI reader treats them.
        const std::string name = ascii_lower(trim(line.substr(0, delimiter)));
        const std::string value(trim(line.substr(delimiter + 1)));
        if (name == "aws_access_key_id") {
            credentials.access_key_id = value;
        } else if (name == "aws_secret_access_key") {
            credentials.secret_access_key = value;
        } else if (name == "aws_session_token") {
            credentials.session_token = value;
        }
    }
    return found ? std::optional<S3Credentials>(credentials) : std::nullopt;
}

}  // namespace gridmill::s3
