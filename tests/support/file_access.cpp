#include "support/file_access.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace qx::test {
namespace {

// Capabilities apply per thread; glibc has no wrapper for these two calls.
bool read_caps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool write_caps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Only the effective set changes, so the permitted set lets them come back afterwards.
WithoutFileOverride::WithoutFileOverride() {
    __user_cap_data_struct data[2]{};
    if (!read_caps(data)) return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    dropped_ = write_caps(data);
}

WithoutFileOverride::~WithoutFileOverride() {
    if (!dropped_) return;
    __user_cap_data_struct data[2]{};
    if (!read_caps(data)) return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    write_caps(data);
}

}  // namespace qx::test
