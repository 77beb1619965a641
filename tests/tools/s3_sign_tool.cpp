// Prints the request that sign_s3_request prepares, for comparison with botocore's signer:
//   s3_sign_tool PATH UNIX_SECONDS [--method=METHOD] [--query=NAME=VALUE]... [--body=TEXT]
//                [NAME:VALUE]...
// The location is read from PATH and this process's environment; the method defaults to GET, the
// body to none. Output: the URL on the first line, then one "name: value" line per header to send.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "s3/s3_location.hpp"
#include "s3/sha256_hmac.hpp"
#include "s3/sign_s3_request.hpp"

int main(int argc, char** argv) {
    using namespace gridmill::s3;
    if (argc < 3) {
        std::cerr << "usage: s3_sign_tool PATH UNIX_SECONDS [--method=METHOD] "
                     "[--query=NAME=VALUE]... [--body=TEXT] [NAME:VALUE]...\n";
        return 2;
    }
    try {
        S3Operation operation;
        std::vector<HttpHeader> headers;
        for (int i = 3; i < argc; ++i) {
            const std::string_view argument = argv[i];
            if (argument.starts_with("--method=")) {
                operation.method = argument.substr(9);
            } else if (argument.starts_with("--query=")) {
                const std::string_view parameter = argument.substr(8);
                const size_t equals = parameter.find('=');
                operation.query.push_back({std::string(parameter.substr(0, equals)),
                                           std::string(parameter.substr(equals + 1))});
            } else if (argument.starts_with("--body=")) {
                operation.payload_hash = hex_lower(sha256(argument.substr(7)));
            } else {
                const size_t colon = argument.find(':');
                headers.push_back({std::string(argument.substr(0, colon)),
                                   std::string(argument.substr(colon + 1))});
            }
        }
        const std::chrono::sys_seconds time{std::chrono::seconds{std::stoll(argv[2])}};
        const S3Request request =
            sign_s3_request(parse_s3_location(argv[1]), operation, headers, time);
        std::cout << request.url << "\n";
        for (const HttpHeader& header : request.headers) {
            std::cout << header.name << ": " << header.value << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
