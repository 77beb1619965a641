#include "pipeline/output/s3_upload.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include "s3/environment.hpp"
#include "s3/s3_error.hpp"
#include "s3/s3_location.hpp"
#include "s3/vsis3_options.hpp"

namespace gridmill::pipeline {
namespace {

constexpr size_t kCopyPieceBytes = size_t(4) << 20;

// Options only GDAL reads, never the AWS tools: set in the environment, they are GDAL's own.
constexpr const char* kGdalOnlyVariables[] = {"AWS_S3_ENDPOINT", "AWS_HTTPS",
                                              "AWS_VIRTUAL_HOSTING"};

bool names_aws_option(CSLConstList options) {
    for (CSLConstList option = options; option && *option; ++option) {
        if (CPLString(*option).ifind("AWS_") == 0) {
            return true;
        }
    }
    return false;
}

// GDAL's AWS options set through its configuration (gdal.SetConfigOption, on any thread or
// this one), or GDAL's own variables in the environment.
bool gdal_aws_configuration_set() {
    const CPLStringList global(CPLGetConfigOptions());
    const CPLStringList thread_local_options(CPLGetThreadLocalConfigOptions());
    if (names_aws_option(global.List()) || names_aws_option(thread_local_options.List())) {
        return true;
    }
    const s3::Environment environment = s3::process_environment();
    for (const char* name : kGdalOnlyVariables) {
        if (!environment(name).empty()) {
            return true;
        }
    }
    return false;
}

// GDAL's settings for one object while alive. GDAL 3.6 takes its CA bundle from the
// configuration only, never per path, so that one is set for this thread alone, where the
// upload runs, and restored afterwards.
class UploadSettings {
  public:
    UploadSettings(std::string path_prefix, const std::vector<s3::GdalOption>& options,
                   const std::string& ca_bundle)
        : path_prefix_(std::move(path_prefix)) {
        for (const auto& [name, value] : options) {
            VSISetPathSpecificOption(path_prefix_.c_str(), name.c_str(), value.c_str());
        }
        if (!ca_bundle.empty()) {
            if (const char* previous = CPLGetThreadLocalConfigOption("CURL_CA_BUNDLE", nullptr)) {
                previous_ca_bundle_ = previous;
            }
            CPLSetThreadLocalConfigOption("CURL_CA_BUNDLE", ca_bundle.c_str());
            ca_bundle_set_ = true;
        }
    }
    ~UploadSettings() {
        VSIClearPathSpecificOptions(path_prefix_.c_str());
        if (ca_bundle_set_) {
            CPLSetThreadLocalConfigOption(
                "CURL_CA_BUNDLE", previous_ca_bundle_ ? previous_ca_bundle_->c_str() : nullptr);
        }
    }
    UploadSettings(const UploadSettings&) = delete;
    UploadSettings& operator=(const UploadSettings&) = delete;

  private:
    std::string path_prefix_;
    bool ca_bundle_set_ = false;
    std::optional<std::string> previous_ca_bundle_;
};

// Collects the failures GDAL reports on this thread while alive, without printing them: the last
// one alone ("DoSinglePartPUT of ... failed") hides the service's reason given before it.
class GdalFailures {
  public:
    GdalFailures() { CPLPushErrorHandlerEx(&GdalFailures::record, this); }
    ~GdalFailures() { CPLPopErrorHandler(); }
    GdalFailures(const GdalFailures&) = delete;
    GdalFailures& operator=(const GdalFailures&) = delete;

    // The distinct messages in order, joined by "; ".
    std::string text() const {
        std::string joined;
        for (const std::string& message : messages_) {
            joined.append(joined.empty() ? "" : "; ").append(message);
        }
        return joined.empty() ? "unknown GDAL error" : joined;
    }

  private:
    static void CPL_STDCALL record(CPLErr level, CPLErrorNum, const char* message) {
        auto* self = static_cast<GdalFailures*>(CPLGetErrorHandlerUserData());
        if (level < CE_Failure || !message || !*message) {
            return;
        }
        if (std::find(self->messages_.begin(), self->messages_.end(), message) ==
            self->messages_.end()) {
            self->messages_.emplace_back(message);
        }
    }

    std::vector<std::string> messages_;
};

struct VsiCloser {
    void operator()(VSILFILE* file) const { static_cast<void>(VSIFCloseL(file)); }
};
using VsiFile = std::unique_ptr<VSILFILE, VsiCloser>;

// GDAL's text with the secrets blanked: an error body from a server may echo what it was sent.
std::string without_secrets(std::string text, const s3::S3Credentials& credentials) {
    for (const std::string& secret : {credentials.secret_access_key, credentials.session_token}) {
        for (size_t at = secret.empty() ? std::string::npos : text.find(secret);
             at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

// Copies piece by piece; false as soon as GDAL reports a failure. Not interruptible: closing
// an S3 file that GDAL has not seen fail stores what was written so far, a truncated object.
bool copy_file(const std::string& local_file, const std::string& target) {
    VsiFile input(VSIFOpenL(local_file.c_str(), "rb"));
    if (!input) {
        return false;
    }
    VsiFile output(VSIFOpenL(target.c_str(), "wb"));
    if (!output) {
        return false;
    }
    std::vector<char> piece(kCopyPieceBytes);
    for (;;) {
        const size_t read = VSIFReadL(piece.data(), 1, piece.size(), input.get());
        if (read < piece.size() && !VSIFEofL(input.get())) {
            return false;
        }
        if (read > 0 && VSIFWriteL(piece.data(), 1, read, output.get()) != read) {
            return false;
        }
        if (read < piece.size()) {
            break;
        }
    }
    // The object is stored (the single PUT sent, or the multipart upload completed) at close.
    return VSIFCloseL(output.release()) == 0;
}

}  // namespace

void upload_to_s3(const std::string& local_file, const std::string& destination,
                  const s3::S3Location& location) {
    const std::string target = s3::vsis3_path(location);
    std::optional<UploadSettings> settings;
    if (!gdal_aws_configuration_set()) {
        settings.emplace(target, s3::vsis3_options(location),
                         s3::process_environment()("AWS_CA_BUNDLE"));
    }
    GdalFailures failures;
    if (!copy_file(local_file, target)) {
        throw s3::S3Error("S3 upload failed: " + destination + ": " +
                          without_secrets(failures.text(), location.credentials));
    }
}

}  // namespace gridmill::pipeline
