#pragma once
// The libcurl handles a thread keeps for its S3 requests, owned with their cleanup functions.

#include <memory>
#include <random>
#include <vector>

#include <curl/curl.h>

namespace gridmill::s3 {

struct CurlMultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

// One thread's libcurl handles. The multi handle's connection cache keeps connections open from one
// call to the next, so a worker pays for connecting (and TLS) once per execution, not per strip.
// Used by one thread at a time.
struct CurlSession {
    std::unique_ptr<CURLM, CurlMultiCleanup> multi;
    std::vector<std::unique_ptr<CURL, CurlEasyCleanup>> transfers;  // how many run at once
    std::minstd_rand random;                                        // retry jitter
};

// Creates a session running up to `parallel` transfers at a time. Throws std::bad_alloc when
// libcurl cannot allocate its handles.
std::unique_ptr<CurlSession> make_curl_session(size_t parallel);

}  // namespace gridmill::s3
