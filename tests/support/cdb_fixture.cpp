/*
 * Test helpers for the content database. They turn UTF-16 strings into little-endian bytes for the
 * XML loader and back from the writer's output, and convert between UTF-8 and UTF-16 through the
 * library's converters. ScratchDirectory creates a temporary directory and points the platform's
 * executable directory and registry file into it. On destruction it clears those settings, resets
 * the file fault switches and deletes the directory.
 */
#include "cdb_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/registry.h"
#include "util/text.h"

namespace vok::test {

std::vector<uint8_t> utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        // Low byte first: u'A' (0x0041) becomes 0x41, 0x00.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

cdb::XmlElement* parseXml(const std::u16string& text) {
    std::vector<uint8_t> bytes = utf16Bytes(text);
    return cdb::loadXml(bytes.data(), bytes.size());
}

std::u16string writeXml(const cdb::XmlElement* element) {
    cdb::MemoryStream out;
    cdb::streamForWriting(&out);
    cdb::writeElement(element, &out);
    std::u16string text;
    // Starts at byte 2 to skip the byte-order mark and pairs bytes low first. The i + 1 < size
    // test drops a trailing odd byte.
    for (size_t i = 2; i + 1 < out.size; i += 2) text.push_back(static_cast<char16_t>(out.buffer[i] | out.buffer[i + 1] << 8));
    cdb::streamRelease(&out);
    return text;
}

std::string toUtf8(const std::u16string& text) {
    // Three bytes per UTF-16 unit covers any unit, plus one for a terminator. The string is then
    // cut to the count returned.
    std::string out(text.size() * 3 + 1, '\0');
    int bytes = utf16ToUtf8(text.data(), text.size(), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(bytes));
    return out;
}

std::u16string toUtf16(const std::string& text) {
    // Each UTF-8 byte yields at most one UTF-16 unit, so the input size plus one is enough.
    std::u16string out(text.size() + 1, u'\0');
    int units = utf8ToUtf16(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(),
                            static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(units));
    return out;
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vok-cdb-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and returns nullptr on failure.
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : pattern;
    platform::setExecutableDirectory(path_.c_str());
    platform::setRegistryFile(file("registry").c_str());
}

ScratchDirectory::~ScratchDirectory() {
    platform::setExecutableDirectory(nullptr);
    platform::setRegistryFile(nullptr);
    // Resets the free-space and file fault switches so the next test starts with normal file
    // behaviour.
    platform::setFreeSpaceOverride(-1);
    platform::failFileWriteAt(0);
    platform::failFileRenameAt(0);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ScratchDirectory::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScratchDirectory::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // Creates the parent folders so that names with subdirectories can be written.
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool ScratchDirectory::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

void ScratchDirectory::setIdentityParts(const std::string& ringTonePart, const std::string& todayPart) const {
    (void)platform::registryWriteString("ControlPanel\\Sounds\\RingTone0", "SoundType", ringTonePart.c_str());
    (void)platform::registryWriteString("Software\\Microsoft\\Today", "SysTime", todayPart.c_str());
}

} // namespace vok::test
