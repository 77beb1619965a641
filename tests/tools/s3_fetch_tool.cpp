// Reads byte ranges of an S3 object through the S3 byte source, for tests against a local server:
//   s3_fetch_tool PATH [--etag=ETAG] [--read] OFFSET:COUNT...
// The location and transfer settings come from PATH and this process's environment. The object's
// size and ETag come from one look at its head; --etag replaces the ETag that reads carry. Without
// --read all ranges go to one fetch, with it each is one read. Output: "size <n> etag <etag>",
// then "<offset>:<count> <sha256 of the bytes>" per range. A failure prints its message to
// standard error and exits with status 1.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "s3/s3_byte_source.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "s3/sha256_hmac.hpp"

namespace {

std::string digest(const std::vector<uint8_t>& bytes) {
    using gridmill::s3::hex_lower;
    using gridmill::s3::sha256;
    return hex_lower(
        sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gridmill;
    if (argc < 2) {
        std::cerr << "usage: s3_fetch_tool PATH [--etag=ETAG] [--read] OFFSET:COUNT...\n";
        return 2;
    }
    try {
        const std::string path = argv[1];
        std::vector<source::BlockRequest> requests;
        bool one_read_each = false;
        std::string etag;
        bool etag_given = false;
        for (int i = 2; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--read") {
                one_read_each = true;
            } else if (argument.starts_with("--etag=")) {
                etag = argument.substr(7);
                etag_given = true;
            } else {
                const size_t colon = argument.find(':');
                requests.push_back({uint64_t(requests.size()),
                                    std::stoull(argument.substr(0, colon)),
                                    std::stoull(argument.substr(colon + 1)),
                                    {}});
            }
        }
        const s3::S3Location location = s3::parse_s3_location(path);
        const s3::S3TransferSettings settings =
            s3::read_s3_transfer_settings(s3::process_environment());
        s3::S3ObjectHead head = s3::read_s3_object_head(path, location, settings, 16);
        std::cout << "size " << head.size << " etag " << head.etag << std::endl;
        if (etag_given) {
            head.etag = etag;
        }
        const auto source = s3::open_s3_byte_source(path, location, settings, head);
        if (one_read_each) {
            for (source::BlockRequest& request : requests) {
                request.data.resize(request.size);
                source->read(request.offset, request.size, request.data.data());
            }
        } else {
            source->fetch(requests);
        }
        for (const source::BlockRequest& request : requests) {
            std::cout << request.offset << ":" << request.size << " " << digest(request.data)
                      << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
