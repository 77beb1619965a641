// Reads byte ranges of an S3 object through the S3 byte source, for tests against a local server:
//   s3_fetch_tool PATH [--etag=ETAG] [--read] [--threads=N] OFFSET:COUNT...
// The location and transfer settings come from PATH and this process's environment. The object's
// size and ETag come from one look at its head; --etag replaces the ETag that reads carry. Without
// --read all ranges go to one fetch, with it each is one read. With --threads, N threads share the
// source and each reads every range; their bytes must agree. Output: "size <n> etag <etag>", then
// "<offset>:<count> <sha256 of the bytes>" per range. A failure prints its message to standard
// error and exits with status 1.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "s3/s3_byte_source.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "s3/sha256_hmac.hpp"

namespace {

using gridmill::source::BlockRequest;
using gridmill::source::ByteSource;

std::string digest(std::span<const uint8_t> bytes) {
    using gridmill::s3::hex_lower;
    using gridmill::s3::sha256;
    return hex_lower(
        sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

void read_all(const ByteSource& source, std::vector<BlockRequest>& requests, bool one_read_each) {
    if (!one_read_each) {
        source.fetch(requests);
        return;
    }
    for (BlockRequest& request : requests) {
        request.data.resize(request.size);
        source.read(request.offset, request.size, request.data.data());
    }
}

// Every thread reads its own copy of the requests; the first failure is rethrown here.
std::vector<BlockRequest> read_in_threads(const ByteSource& source,
                                          const std::vector<BlockRequest>& requests,
                                          bool one_read_each, int threads) {
    std::vector<std::vector<BlockRequest>> copies(size_t(threads), requests);
    std::vector<std::exception_ptr> errors(copies.size());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < copies.size(); ++t) {
        workers.emplace_back([&, t] {
            try {
                read_all(source, copies[t], one_read_each);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (size_t t = 0; t < copies.size(); ++t) {
        if (errors[t]) {
            std::rethrow_exception(errors[t]);
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            if (!std::ranges::equal(copies[t][i].bytes(), copies[0][i].bytes())) {
                throw std::runtime_error("threads read different bytes");
            }
        }
    }
    return copies[0];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gridmill;
    if (argc < 2) {
        std::cerr << "usage: s3_fetch_tool PATH [--etag=ETAG] [--read] [--threads=N] "
                     "OFFSET:COUNT...\n";
        return 2;
    }
    try {
        const std::string path = argv[1];
        std::vector<BlockRequest> requests;
        bool one_read_each = false;
        int threads = 1;
        std::string etag;
        bool etag_given = false;
        for (int i = 2; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--read") {
                one_read_each = true;
            } else if (argument.starts_with("--threads=")) {
                threads = std::stoi(argument.substr(10));
            } else if (argument.starts_with("--etag=")) {
                etag = argument.substr(7);
                etag_given = true;
            } else {
                const size_t colon = argument.find(':');
                BlockRequest request;
                request.block_index = requests.size();
                request.offset = std::stoull(argument.substr(0, colon));
                request.size = std::stoull(argument.substr(colon + 1));
                requests.push_back(std::move(request));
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
        for (const BlockRequest& request :
             read_in_threads(*source, requests, one_read_each, threads)) {
            std::cout << request.offset << ":" << request.size << " " << digest(request.bytes())
                      << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
