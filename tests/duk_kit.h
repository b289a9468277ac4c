#pragma once
// A stand-in validator kit for the tests: the kit's folder layout with a shell script as its Java
// (tests/fixtures/duk/fake_java), told what to do through files in its dist folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "d406_fixture.h"

namespace saft_test {

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& v) {
        if (v) ::setenv(name_, v->c_str(), 1);
        else ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct KitCall {
    std::string cwd;
    std::vector<std::string> args;  // after the program itself
};

class FakeKit {
public:
    // A kit unpacked as root/dist; without java, it has no jre of its own.
    explicit FakeKit(std::filesystem::path root, bool with_java = true) : root_(std::move(root)), dist_(root_ / "dist") {
        write_text(dist_ / "DUKIntegrator_AnLunaUI.jar", "");
        write_text(dist_ / "lib" / "D406Validator.jar", "");
        if (with_java) {
            std::filesystem::create_directories(dist_ / "jre8" / "bin");
            std::filesystem::copy_file(std::filesystem::path(SAFT_TEST_FIXTURES) / "duk" / "fake_java",
                                       dist_ / "jre8" / "bin" / "java",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(dist_ / "jre8" / "bin" / "java", std::filesystem::perms::owner_all);
        }
    }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& dist() const { return dist_; }

    void mode(const std::string& m) const { write_text(dist_ / "mode", m); }
    // The bytes the kit writes as its errors file (mode "sidecar" or "fail").
    void errors(const std::string& bytes) const { write_text(dist_ / "erori.sidecar", bytes); }
    // What the kit prints in mode "nofile".
    void output(const std::string& text) const { write_text(dist_ / "output.sidecar", text); }

    std::vector<KitCall> calls() const {
        std::vector<KitCall> out;
        std::ifstream in(dist_ / "calls.log");
        std::string line;
        KitCall cur;
        while (std::getline(in, line)) {
            if (line.starts_with("cwd=")) cur = KitCall{line.substr(4), {}};
            else if (line.starts_with("arg=")) cur.args.push_back(line.substr(4));
            else if (line == "end") out.push_back(cur);
        }
        return out;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path dist_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace saft_test
