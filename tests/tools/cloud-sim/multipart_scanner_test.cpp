// The simulator's form parser: the same parts whatever the pieces the body
// arrives in (a delimiter split across pieces is the classic fault), content
// that looks almost like a delimiter, the kept-bytes cap, and the malformed
// bodies it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cloud-sim/multipart_scanner.h"

using cloudsim::FormPart;
using cloudsim::MultipartScanner;

namespace {

// The bare boundary as a Content-Type would carry it: partOf and closing put the two dashes in
// front. The near-delimiters in the first test are spelled by hand from this text, so changing it
// means changing them too.
const std::string kBoundary = "sv-7Fq2";

// The headers come without a final CRLF, and several are joined by CRLF inside the string. The
// CRLF after the content belongs to the next delimiter, not to the content, so a whole part needs
// another part or closing() behind it.
std::string partOf(const std::string& headers, const std::string& content) {
    return "--" + kBoundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}
std::string closing() { return "--" + kBoundary + "--\r\n"; }

// Feeds body in pieces of `piece` bytes (0: whole); false when a feed failed.
bool feedAll(MultipartScanner& scanner, const std::string& body, std::size_t piece) {
    // A step of 0 would never advance the loop below, so it stands for one single feed.
    if (piece == 0) return scanner.feed(body);
    // substr cuts the last piece to what is left: a body of 10 bytes in pieces of 7 is fed as 7
    // and 3.
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!scanner.feed(std::string_view(body).substr(at, piece))) return false;
    return true;
}

}  // namespace

TEST(MultipartScanner, ReadsTheSamePartsWhateverThePieces) {
    // The content holds a near-delimiter (one character short, then another
    // character), a lone CRLF and a NUL.
    const std::string tricky = std::string("a\r\n--sv-7Fq\r\n--sv-7FqX\r\nb\0c", 27);
    // The text before the first delimiter and after the closing one must not show up as a part.
    // The three parts also vary the header's case, escape quotes inside a filename, leave a name
    // unquoted and have no content at all.
    const std::string body = "preamble to skip\r\n" + partOf(R"(Content-Disposition: form-data; name="path")", "up/1") +
                             partOf(
                                 "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".wav\"\r\n"
                                 "Content-Type: audio/wav",
                                 tricky) +
                             partOf(R"(Content-Disposition: form-data; name=empty)", "") + closing() + "epilogue";
    // Pieces of 1 break every delimiter at each of its bytes. 11 is the exact length of a CRLF,
    // two dashes and the boundary.
    for (const std::size_t piece : {0u, 1u, 2u, 3u, 7u, 11u, 64u}) {
        SCOPED_TRACE(piece);
        // A scanner keeps its state from feed to feed, so each piece size needs a new one.
        MultipartScanner scanner(kBoundary);
        ASSERT_TRUE(feedAll(scanner, body, piece)) << scanner.error();
        EXPECT_TRUE(scanner.finished());
        const std::vector<FormPart>& parts = scanner.parts();
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].name, "path");
        EXPECT_EQ(parts[0].content, "up/1");
        EXPECT_EQ(parts[0].filename, "");
        EXPECT_EQ(parts[1].name, "file");
        EXPECT_EQ(parts[1].filename, "a \"b\".wav");
        EXPECT_EQ(parts[1].contentType, "audio/wav");
        EXPECT_EQ(parts[1].content, tricky);
        // The length counts all 27 bytes, so a scanner that stopped at the NUL would fail here.
        EXPECT_EQ(parts[1].size, tricky.size());
        EXPECT_EQ(parts[2].name, "empty");
        EXPECT_EQ(parts[2].content, "");
        EXPECT_EQ(parts[2].size, 0u);
    }
}

TEST(MultipartScanner, KeepsAtMostTheCapButRecordsTheTrueSize) {
    const std::string content(1000, 'x');
    // The second argument is the cap. The content starts at body offset 72, so its 100th byte ends
    // at 172, inside the 13-byte piece covering 169 to 181: the cap has to cut through a piece,
    // not fall between two.
    MultipartScanner scanner(kBoundary, 100);
    ASSERT_TRUE(feedAll(
        scanner, partOf(R"(Content-Disposition: form-data; name="file"; filename="f")", content) + closing(), 13));
    ASSERT_EQ(scanner.parts().size(), 1u);
    EXPECT_EQ(scanner.parts()[0].content, content.substr(0, 100));
    EXPECT_EQ(scanner.parts()[0].size, 1000u);
}

TEST(MultipartScanner, AnUnfinishedBodyGivesOnlyItsWholeParts) {
    const std::string body = partOf(R"(Content-Disposition: form-data; name="path")", "p") + "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ncut short";
    MultipartScanner scanner(kBoundary);
    // Running out of input is no error to feed, which cannot know whether more will come. Only
    // finished() tells a caller that the closing delimiter was seen.
    EXPECT_TRUE(scanner.feed(body));
    EXPECT_FALSE(scanner.finished());
    ASSERT_EQ(scanner.parts().size(), 1u);
    EXPECT_EQ(scanner.parts()[0].name, "path");
}

TEST(MultipartScanner, RefusesMalformedBodies) {
    // Each error is compared as a whole text, so rewording a message in the scanner means changing
    // its row here. The endless header never reaches a line end, so it must be refused for its
    // length while the scanner is still waiting for one.
    const struct {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        {"junk after a delimiter", "--" + kBoundary + "xx\r\n", "a delimiter is followed by neither CRLF nor \"--\""},
        {"a header line without colon", partOf("Content-Disposition form-data", "x"),
         "a part's header line has no colon"},
        {"not form-data", partOf(R"(Content-Disposition: attachment; name="a")", "x"), "a part is not form-data"},
        {"no name", partOf(R"(Content-Disposition: form-data; filename="a")", "x"), "a part has no name"},
        {"no headers at all", "--" + kBoundary + "\r\n\r\nx\r\n" + closing(), "a part has no name"},
        {"endless headers", "--" + kBoundary + "\r\nX-Pad: " + std::string(20000, 'p'),
         "a part's headers are too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartScanner scanner(kBoundary);
        EXPECT_FALSE(feedAll(scanner, c.body, 5));
        EXPECT_EQ(scanner.error(), c.error);
        // The closing delimiter is well formed by itself. It is refused because a failure lasts
        // for the rest of the scanner's life.
        EXPECT_FALSE(scanner.feed(closing())) << "later pieces are ignored";
        EXPECT_TRUE(scanner.parts().empty());
    }
}

TEST(MultipartScanner, FindsTheBoundaryOfAFormType) {
    // The type and the parameter's name match in any case, quotes around the value are taken off,
    // and other parameters may come first. An empty boundary or one of 71 characters, one above
    // the multipart limit of 70, gives no boundary.
    const struct {
        std::string contentType;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=\"a b\"", "a b"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x1", "x1"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MultipartScanner::boundaryOf(c.contentType), c.boundary) << c.contentType;
}
