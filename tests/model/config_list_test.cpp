/*
 * Covers the in-memory side of the configuration: a list that copies what is appended, and
 * fixed-size text fields that cut long text to fit. The field tests matter to the file format too,
 * since it stores the same kind of fields.
 */
#include <gtest/gtest.h>

#include "tests/support/config_entry.h"
#include "model/config_data.h"
#include "model/text_field.h"

namespace {

TEST(ConfigList, AppendKeepsOwnCopiesInOrder) {
  CONFIG_LIST list;
  CONFIG_DATA scratch = Entry("/a", "/x/one", 1);
  list.Append(scratch);
  SetFieldText(scratch.local_file, "/x/two");
  list.Append(scratch);
  list.Append(scratch);  // identical contents stay two entries

  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(FieldText(list[0].local_file), "/x/one");
  EXPECT_EQ(FieldText(list[1].local_file), "/x/two");
  EXPECT_EQ(FieldText(list[2].local_file), "/x/two");
}

TEST(ConfigList, AnyNonZeroCheckByteCountsAsMarked) {
  CONFIG_LIST list;
  EXPECT_EQ(CountMarked(list), 0u);
  // The bytes 1, 2 and 255 count, the two zeros do not: 3 of 5.
  for (uint8_t marked : {0, 1, 0, 2, 255}) list.Append(Entry("/", "f", marked));
  EXPECT_EQ(CountMarked(list), 3u);
  list.Clear();
  EXPECT_TRUE(list.Empty());
}

TEST(TextField, CutsAtFieldEndAndNeverReadsPast) {
  char field[8];
  SetFieldText(field, "far too long a text");
  EXPECT_EQ(FieldText(field), "far too");  // 7 bytes and the terminator
  std::memset(field, 'x', sizeof field);   // no zero byte at all
  EXPECT_EQ(FieldText(field), "xxxxxxxx");
  SetFieldText(field, "ab");
  // The rest of the field is filled with zeros, so none of the earlier x bytes remain behind the
  // shorter text.
  EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0\0\0\0", 8));
}

TEST(TextField, CutsOnAWholeUtf8Character) {
  struct Case {
    const char* text;
    const char* kept;
  };
  // Eight bytes hold seven of text. "abcdef" plus a 2-byte character needs eight, so the cut moves
  // back to 6. In the last case it moves back from 7 to 4 and stops there.
  const Case cases[] = {
      {.text = "abcdef\xC3\xA4", .kept = "abcdef"},        // 2-byte character across the end
      {.text = "abcde\xC3\xA4x", .kept = "abcde\xC3\xA4"},  // ends exactly on it
      {.text = "abcde\xE2\x82\xAC", .kept = "abcde"},      // 3-byte character across the end
      {.text = "abc\xF0\x9F\x98\x80x", .kept = "abc\xF0\x9F\x98\x80"},
      {.text = "ab\xF0\x9F\x98\x80xy", .kept = "ab\xF0\x9F\x98\x80x"},
      {.text = "a\x80\x80\x80\x80\x80\x80\x80", .kept = "a\x80\x80\x80"},  // not UTF-8: at most 3 bytes lost
  };
  for (const Case& c : cases) {
    char field[8];
    SetFieldText(field, c.text);
    EXPECT_EQ(FieldText(field), c.kept) << c.text;
  }
}

}  // namespace
