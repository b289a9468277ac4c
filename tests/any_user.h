#pragma once
// The tests run as root, whom file permissions do not hold: for the length of a scope, the calling
// thread is held to them as any user is (the capabilities that pass over them leave its effective
// set, and come back after). For another user this does nothing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace saft_test {

class AsAnyUser {
public:
    AsAnyUser() {
        if (::geteuid() != 0) {
            held_ = true;
            return;
        }
        if (::syscall(SYS_capget, &head_, saved_) != 0) return;
        __user_cap_data_struct lower[2] = {saved_[0], saved_[1]};
        lower[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        held_ = changed_ = ::syscall(SYS_capset, &head_, lower) == 0;
    }
    ~AsAnyUser() {
        if (changed_) ::syscall(SYS_capset, &head_, saved_);
    }
    AsAnyUser(const AsAnyUser&) = delete;
    AsAnyUser& operator=(const AsAnyUser&) = delete;
    // False when the permissions could not be made to hold (the test then says so and skips).
    bool held() const { return held_; }

private:
    __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool held_ = false;
    bool changed_ = false;
};

}  // namespace saft_test
