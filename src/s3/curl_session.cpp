/*
 * Allocates one multi handle and all the easy handles of a session up front. If any allocation
 * fails, the exception releases those already made through their owners.
 */
#include "s3/curl_session.hpp"

#include <mutex>
#include <new>

namespace gridmill::s3 {

std::unique_ptr<CurlSession> make_curl_session(size_t parallel) {
    // libcurl's global state must be set up before threads create handles of their own.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    auto session = std::make_unique<CurlSession>();
    session->multi.reset(curl_multi_init());
    if (!session->multi) {
        throw std::bad_alloc();
    }
    // Both limits equal the number of transfers, so each one can have a connection and leave it in
    // the cache for the next call.
    curl_multi_setopt(session->multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, long(parallel));
    curl_multi_setopt(session->multi.get(), CURLMOPT_MAXCONNECTS, long(parallel));
    for (size_t i = 0; i < parallel; ++i) {
        session->transfers.emplace_back(curl_easy_init());
        if (!session->transfers.back()) {
            throw std::bad_alloc();
        }
    }
    session->random.seed(std::random_device{}());
    return session;
}

}  // namespace gridmill::s3
