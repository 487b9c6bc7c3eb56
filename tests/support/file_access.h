#pragma once
// File permissions as an ordinary user meets them, for tests that run as root too: root's
// capabilities to bypass file modes are set aside on the calling thread while one of these lives.
namespace qx::test {

class WithoutFileOverride {
public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    bool dropped_ = false;
    unsigned int saved_[2] = {0, 0};  // the thread's effective capability sets as they were
};

}  // namespace qx::test
