// Prints the request that sign_s3_get prepares, for comparison with botocore's signer:
//   s3_sign_tool PATH UNIX_SECONDS [NAME:VALUE]...
// The location is read from PATH and this process's environment. Output: the URL on the first
// line, then one "name: value" line per header to send.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "s3/s3_location.hpp"
#include "s3/sign_s3_request.hpp"

int main(int argc, char** argv) {
    using namespace gridmill::s3;
    if (argc < 3) {
        std::cerr << "usage: s3_sign_tool PATH UNIX_SECONDS [NAME:VALUE]...\n";
        return 2;
    }
    try {
        std::vector<HttpHeader> headers;
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            const size_t colon = argument.find(':');
            headers.push_back({argument.substr(0, colon), argument.substr(colon + 1)});
        }
        const std::chrono::sys_seconds time{std::chrono::seconds{std::stoll(argv[2])}};
        const S3Request request = sign_s3_get(parse_s3_location(argv[1]), headers, time);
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
