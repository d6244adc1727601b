#pragma once
// Points HOME and every XDG_* variable at a fresh temporary folder for the
// life of the object, so a test never touches the real user's data.
#include <filesystem>
#include <string>

namespace orv::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // A fresh sub-folder of the root for the test's own files.
    std::filesystem::path dir(const std::string& name) const;

private:
    std::filesystem::path root_;
};

}  // namespace orv::test
