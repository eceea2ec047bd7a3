// Helpers for the content database tests: UTF-16 text in and out of the
// XML reader and writer, and a private directory that stands in for the
// executable directory (with its own registry file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdb/xml.h"

namespace vok::test {

// UTF-16LE bytes of a UTF-16 string.
std::vector<uint8_t> utf16Bytes(const std::u16string& text);
// Parses UTF-16 text into a new root (the test owns it).
cdb::XmlElement* parseXml(const std::u16string& text);
// Writes an element and returns the text without the byte-order mark.
std::u16string writeXml(const cdb::XmlElement* element);
std::string toUtf8(const std::u16string& text);
std::u16string toUtf16(const std::string& text);

// A fresh directory set as the executable directory, with its registry file
// inside it; everything is undone when it goes out of scope.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<uint8_t> read(const std::string& name) const;
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    bool exists(const std::string& name) const;
    // Stores the two registry values the device identity is made of.
    void setIdentityParts(const std::string& ringTonePart, const std::string& todayPart) const;

private:
    std::string path_;
};

} // namespace vok::test
