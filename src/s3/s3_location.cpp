#include "s3/s3_location.hpp"

namespace gridmill::s3 {

bool is_s3_location(const std::string& path) {
    return path.starts_with("s3://") || path.starts_with("/vsis3/");
}

}  // namespace gridmill::s3
