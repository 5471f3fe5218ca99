// The compact piece list gives back exactly what went in, field for field
// and in its stored text, whatever fields a piece has.
#include <gtest/gtest.h>

#include "app/models/tovmar/segment.h"
#include "app/models/tovmar/segment_list.h"

namespace tovmar {
namespace {

// Each case holds one piece with its own mix of set and unset fields, which the test puts through
// a SegmentList and compares with the original by value and by encoded text. The later tests leave
// the table and cover what happens at the list's end and how repeated texts are stored.
struct PieceCase {
    const char* name;
    Segment piece;
};

// googletest finds this through the namespace of PieceCase and prints the name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class SegmentListPiece : public ::testing::TestWithParam<PieceCase> {};

TEST_P(SegmentListPiece, ComesBackEqualAndStoresTheSameText) {
    const Segment& piece = GetParam().piece;
    // The piece goes in twice so that the second copy is stored while an equal one is already
    // there, and so that index 0 and the last index are both read.
    const std::vector<Segment> pieces{piece, piece};
    const SegmentList list(pieces);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], piece);
    EXPECT_EQ(list.back(), piece);
    EXPECT_EQ(list.toVector(), pieces);
    // Repeats the comparison on the encoded text, so that a field which came back in another form
    // would also show in what is written to a file.
    EXPECT_EQ(encodeTranscript(list.toVector()), encodeTranscript(pieces));
    // text() gives an empty string both for an absent insert and for "". Only the full piece from
    // operator[] keeps the two apart.
    EXPECT_EQ(list.text(0), piece.insert.value_or(QString()));
    EXPECT_EQ(list.packed(0).isFinal(), piece.attributes.isFinal);
    // Compared with the optional itself, so an unset language and the empty one of the
    // empty_language case must stay different in the packed form too.
    EXPECT_EQ(list.packed(1).language(), piece.attributes.shorthandLanguage);
    EXPECT_EQ(list.packed(1).color(), piece.attributes.color);
    EXPECT_TRUE(list == pieces);
    // The copy has to compare equal on its own, list against list, not only against a plain
    // vector.
    const SegmentList copy = list;
    EXPECT_EQ(copy, list);
}

// The cases go from no field at all, through those of live pieces, to rarer ones alone and beside
// them. Header 0, bold false and the negative start are values that a packed form could mistake
// for unset; they must come back as set.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentListPiece,
    ::testing::Values(PieceCase{"nothing_set", Segment{std::nullopt, Attribute{}}},
                      PieceCase{"empty_text_is_not_absent_text", Segment{"", Attribute{.isFinal = true}}},
                      PieceCase{"live_final", Segment{"你好，\n", Attribute{.shorthandStart = 0,
                                                                            .shorthandEnd = 1500,
                                                                            .shorthandLanguage = "cn",
                                                                            .color = "#00040A",
                                                                            .isFinal = true}}},
                      PieceCase{"live_interim", Segment{"wor", Attribute{.shorthandStart = 1500, .color = "#8A8F99"}}},
                      PieceCase{"empty_language", Segment{"x", Attribute{.shorthandLanguage = "", .isFinal = true}}},
                      PieceCase{"one_other_field", Segment{"a", Attribute{.shorthandType = "1", .isFinal = true}}},
                      PieceCase{"other_fields_beside_live_ones", Segment{"b", Attribute{.shorthandStart = -5,
                                                                                        .shorthandEnd = 7,
                                                                                        .shorthandRole = "甲",
                                                                                        .header = 0,
                                                                                        .bold = false,
                                                                                        .color = "#FF0000",
                                                                                        .direction = "rtl",
                                                                                        .action = "ac"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentList, EditsAndDropsOnlyTheTail) {
    SegmentList list;
    list.push_back(Segment{"a", Attribute{.shorthandStart = 1, .shorthandRole = "甲", .isFinal = true}});
    list.push_back(Segment{"b", Attribute{.shorthandStart = 2, .shorthandRole = "乙"}});
    // editBack hands over the last piece as a full Segment and stores what the callback leaves in
    // it. Here "b" becomes "b\n" and turns final, while its start and role must survive.
    list.editBack([](Segment& last) {
        last.insert = *last.insert + u'\n';
        last.attributes.isFinal = true;
    });
    // The first piece also has a role, so an edit of the last one that disturbed its neighbour's
    // fields would show here.
    EXPECT_EQ(list[0], (Segment{"a", Attribute{.shorthandStart = 1, .shorthandRole = "甲", .isFinal = true}}));
    EXPECT_EQ(list[1], (Segment{"b\n", Attribute{.shorthandStart = 2, .shorthandRole = "乙", .isFinal = true}}));

    list.push_back(Segment{"c", Attribute{}});
    list.eraseFrom(5);
    EXPECT_EQ(list.size(), 3u) << "nothing is dropped past the end";
    // Drops everything from index 1 on, which is "b\n" and "c", and keeps "a".
    list.eraseFrom(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.text(0), "a");
    list.pop_back();
    EXPECT_TRUE(list.empty());
    // The callback itself reports the failure, so the test passes only if editBack on an empty
    // list never calls it.
    list.editBack([](Segment&) { ADD_FAILURE() << "an empty list has no last piece"; });
}

TEST(SegmentList, PiecesOfOneLanguageAndColourShareTheirTexts) {
    SegmentList list;
    // The language is joined from two parts on each turn, so every piece arrives with a text
    // buffer of its own. Any sharing seen below is then the list's doing and not that of the
    // caller's strings.
    for (int i = 0; i < 3; ++i)
        list.push_back(Segment{"w", Attribute{.shorthandLanguage = QString("c") + "n", .color = QString("#00040A")}});
    list.push_back(Segment{"w", Attribute{.shorthandLanguage = "en", .color = QString("#00040A")}});
    // Equal data pointers mean one buffer, which an ordinary comparison of the texts could not
    // tell.
    EXPECT_EQ(list.packed(2).language()->constData(), list.packed(0).language()->constData());
    // Piece 3 has another language but the same colour, so colour has to be shared regardless of
    // the language beside it.
    EXPECT_EQ(list.packed(3).color()->constData(), list.packed(0).color()->constData());
    EXPECT_EQ(list.packed(3).language(), "en");
}

}  // namespace
}  // namespace tovmar
