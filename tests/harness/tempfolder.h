// A scratch folder for one test: /tmp/K followed by seven random characters (an 8.3-safe name,
// upper case and digits only), removed with everything in it when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace harness {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The host path of `relative` inside the folder.
    std::string Join(std::string_view relative) const;

    // Copies a program into the folder (under `name`, by default its own file name), keeps it
    // executable, and gives the copy's path. Without arguments: kelvoran.
    std::string CopyProgram(const std::string& source = "", const std::string& name = "");

    void WriteFile(std::string_view relative, std::string_view contents, bool executable = false);
    std::string ReadFile(std::string_view relative) const;
    bool Exists(std::string_view relative) const;
    void MakeDirectory(std::string_view relative);

private:
    std::string path_;
};

}  // namespace harness
