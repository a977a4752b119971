// Contract of the toolkit on either driver: numbered objects, their
// replacement and refusals, progress, texts, fonts, status bars and images,
// as the program sees them and as the test view reads them back. The table
// runs natively on the headless driver and, as a Windows program, on the
// Windows driver (the platform's own objects). The cases that play the user
// are toolkit_test's.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "toolkit.h"
#include "toolkit_core.h"
#include "toolkit_view.h"
#include "toolkit_fixture.h"

namespace {

// Reusing number 5 for a frame must replace the text control: the view then reports kind frame and
// text "new", while control 6, created in between, keeps "stays".
TEST_F(Toolkit, CreatingUnderANumberInUseReplacesTheOldObject) {
  const ui_handle first = open_parent(1);
  ASSERT_NE(create_text(5, 0, 0, 10, 10, "old"), 0u);
  ASSERT_NE(create_text(6, 0, 0, 10, 10, "stays"), 0u);
  ASSERT_NE(create_frame(5, 0, 0, 10, 10, "new"), 0u);
  ASSERT_TRUE(toolkit_view::control(5));
  EXPECT_EQ(toolkit_view::control(5)->kind, control_kind::frame);
  EXPECT_EQ(get_control_text(5), "new");
  EXPECT_EQ(get_control_text(6), "stays");

  // Reopening window 1 closes the old one and its controls.
  const ui_handle second = open_window(1, 0, 0, 50, 50, window_title_bar, "again");
  // The reopened window must get a fresh handle, and window_handle(1) must now give it. Controls 5
  // and 6 must go with the old window, and begin_controls must refuse the old handle by returning
  // 0.
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(window_handle(1), second);
  EXPECT_FALSE(toolkit_view::control(5));
  EXPECT_FALSE(toolkit_view::control(6));
  EXPECT_EQ(begin_controls(first), 0) << "the old window's handle is gone";

  // Fonts and status bars replace the same way.
  const ui_handle font_a = load_font(2, "Arial", 10, 0);
  // Loading under font number 2 a second time must drop the Arial font, so the view no longer
  // finds font_a and finds only the Tahoma one.
  const ui_handle font_b = load_font(2, "Tahoma", 12, 0);
  EXPECT_FALSE(toolkit_view::font(font_a));
  ASSERT_TRUE(toolkit_view::font(font_b));
  EXPECT_EQ(toolkit_view::font(font_b)->face, "Tahoma");
}

// Each handle from a -1 window is cast to int and used as the identifier from then on. All three
// must differ and lie above max_object_number, so no fixed number can ever name them.
TEST_F(Toolkit, MinusOneGivesNewIdentifiersThatFixedNumbersNeverHit) {
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    const ui_handle id = open_window(-1, 0, 0, 10, 10, 0, "auto");
    ASSERT_NE(id, 0u);
    ids.push_back(static_cast<int>(id));
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  for (int id : ids) {
    EXPECT_GT(id, max_object_number);
    ASSERT_TRUE(toolkit_view::window(id));
    EXPECT_NE(window_handle(id), 0u);
  }
  // Every fixed number the program can choose leaves them alone.
  ASSERT_NE(open_window(max_object_number, 0, 0, 10, 10, 0, "fixed"), 0u);
  ASSERT_NE(open_window(0, 0, 0, 10, 10, 0, "fixed"), 0u);
  for (int id : ids) EXPECT_TRUE(toolkit_view::window(id));

  // Closing frees the identifier; controls and fonts take -1 as well.
  close_window(ids[1]);
  EXPECT_EQ(window_handle(ids[1]), 0u);
  ASSERT_NE(begin_controls(window_handle(ids[0])), 0);
  const ui_handle control = create_text(-1, 0, 0, 5, 5, "x");
  ASSERT_GT(control, static_cast<ui_handle>(max_object_number));
  EXPECT_EQ(get_control_text(static_cast<int>(control)), "x");
  const ui_handle font = load_font(-1, "Arial", 10, 0);
  EXPECT_GT(font, static_cast<ui_handle>(max_object_number));
}

TEST_F(Toolkit, NumbersOutsideTheTablesAreRefusedAndOperationsOnThemDoNothing) {
  open_parent();
  // The values are one past the top of the range, INT_MAX, -2 (the nearest negative that is not
  // -1) and INT_MIN. Each creator must return 0 and each query must give 0 or "". The setters and
  // the close and free calls are made only to show they return quietly on such numbers.
  for (int number : {max_object_number + 1, INT_MAX, -2, INT_MIN}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(open_window(number, 0, 0, 10, 10, 0, "x"), 0u);
    EXPECT_EQ(create_text(number, 0, 0, 10, 10, "x"), 0u);
    EXPECT_EQ(load_font(number, "Arial", 10, 0), 0u);
    EXPECT_EQ(create_status_bar(number, window_handle(1)), 0u);
    const char bmp[] = "BM";
    EXPECT_EQ(catch_image(number, bmp, 2), 0u);
    EXPECT_EQ(window_handle(number), 0u);
    EXPECT_EQ(control_handle(number), 0u);
    EXPECT_EQ(get_control_text(number), "");
    EXPECT_EQ(is_image(number), 0);
    EXPECT_EQ(use_image(number), 0u);
    set_control_text(number, "y");
    set_control_state(number, 3);
    disable_control(number, 1);
    set_control_redraw(number, 0);
    close_window(number);
    free_image(number);
  }
  // The highest number is still a number.
  EXPECT_NE(create_text(max_object_number, 0, 0, 10, 10, "top"), 0u);
  EXPECT_EQ(get_control_text(max_object_number), "top");
  // Numbers in range that hold nothing.
  EXPECT_EQ(get_control_text(77), "");
  EXPECT_EQ(control_handle(77), 0u);
  EXPECT_EQ(image_handle(77), 0u);
}

// Each half is divided separately before subtracting. For screen 1024 and outer 407 that gives 512
// - 203 = 309, whereas integer (1024 - 407) / 2 gives 308. Rows where the outer size reaches or
// passes the screen expect 0.
TEST(ToolkitArithmetic, CentringRoundsEachHalfDown) {
  // Each half is rounded down on its own, which is not always the halved
  // difference of the two sizes.
  const struct {
    int screen, outer, expected;
  } cases[] = {
      {1024, 406, 309},  // even, even: 512 - 203, the exact half of the difference
      {1024, 407, 309},  // even screen, odd outer: 512 - 203; (1024 - 407) / 2 is 308.5
      {1023, 406, 308},  // odd screen, even outer: 511 - 203; (1023 - 406) / 2 is 308.5
      {1023, 407, 308},  // odd, odd: 511 - 203
      {1025, 401, 312},  // 512 - 200
      {768, 229, 270},   // 384 - 114
      {1024, 2000, 0},   // the outer size is limited to the screen first
      {1023, 2001, 0},  {1023, 1023, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(centred_position(c.screen, c.outer), c.expected)
        << "screen " << c.screen << " outer " << c.outer;
}

// 300 calls with width 2 must stop at 255 fields. field_ends holds running totals, so the last is
// 255 × 2 = 510. Index 254 is the last valid text slot; writing at 255 must leave it unchanged.
TEST_F(Toolkit, AStatusBarTakesAt255Fields) {
  const ui_handle window = open_parent();
  ASSERT_NE(create_status_bar(0, window), 0u);
  for (int i = 0; i < 300; ++i) add_status_bar_field(2);
  const auto bar = toolkit_view::status_bar(0);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->field_ends.size(), 255u);
  EXPECT_EQ(bar->field_ends.back(), 510);
  EXPECT_EQ(bar->texts.size(), 255u);
  set_status_bar_text(0, 254, "last", 0);
  set_status_bar_text(0, 255, "beyond", 0);
  EXPECT_EQ(toolkit_view::status_bar(0)->texts.back(), "last");
}

// The bar is made with range 0 to 100, so every value must land inside it. INT_MAX and INT_MIN
// check that the extremes clamp to the ends.
TEST_F(Toolkit, ProgressPositionIsClampedToTheRange) {
  open_parent();
  create_progress_bar(2, 0, 0, 100, 10, 0, 100, progress_smooth);
  const struct {
    int value, expected;
  } cases[] = {{40, 40}, {0, 0}, {100, 100}, {101, 100}, {-5, 0}, {INT_MAX, 100}, {INT_MIN, 0}};
  for (const auto& c : cases) {
    set_control_state(2, c.value);
    EXPECT_EQ(toolkit_view::control(2)->state, c.expected) << c.value;
  }
  EXPECT_EQ(toolkit_view::control(2)->flags, progress_smooth);
}

// A 40000-character text must come back as exactly its first 32000 characters.
TEST_F(Toolkit, ControlTextIsLimitedTo32000Characters) {
  open_parent();
  create_text(1, 0, 0, 10, 10, "");
  set_control_text(1, std::string(40000, 'x'));
  EXPECT_EQ(get_control_text(1), std::string(32000, 'x'));
}

// The expected heights all match size × 96 / 72 rounded to the nearest. For example, 8 × 96 / 72 =
// 10.67 gives 11, and 7 × 96 / 72 = 9.33 gives 9.
TEST_F(Toolkit, FontHeightFollowsTheDisplaysDotsPerInch) {
  const struct {
    int size, height;
  } cases[] = {{10, 13}, {8, 11}, {9, 12}, {12, 16}, {7, 9}, {24, 32}};
  for (const auto& c : cases) {
    const ui_handle font = load_font(1, "Arial", c.size, 0);
    ASSERT_TRUE(toolkit_view::font(font));
    EXPECT_EQ(toolkit_view::font(font)->height, c.height) << c.size << " points";
  }
  // font_pixel_height computes size × dpi / 72. For 10 at 120 dpi that is 16.67, which becomes 17.
  // For 3 at 108 dpi it is 4.5, which becomes 5, and -4.5 becomes -5, so halves move away from
  // zero.
  EXPECT_EQ(font_pixel_height(10, 120), 17);  // 16.67
  EXPECT_EQ(font_pixel_height(3, 108), 5);    // 4.5: halves round up
  EXPECT_EQ(font_pixel_height(-3, 108), -5);

  // Each row pairs a flags value with the style fields the view must report. The last row sets
  // three bits at once, so it checks those styles only together.
  const struct {
    int flags, weight;
    bool italic, underline, strikeout, high_quality;
  } styles[] = {{0, 400, false, false, false, false},
                {256, 700, false, false, false, false},
                {0x200, 400, true, false, false, false},
                {4 | 8 | 0x10, 400, false, true, true, true}};
  for (const auto& s : styles) {
    const auto f = toolkit_view::font(load_font(1, "Arial", 10, s.flags));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->weight, s.weight) << s.flags;
    EXPECT_EQ(f->italic, s.italic) << s.flags;
    EXPECT_EQ(f->underline, s.underline) << s.flags;
    EXPECT_EQ(f->strikeout, s.strikeout) << s.flags;
    EXPECT_EQ(f->high_quality, s.high_quality) << s.flags;
  }
}

// Control 1 gets the bold font directly. Passing -1 instead sets the font that later controls
// start with, which control 2 must show.
TEST_F(Toolkit, ControlFontsAndTheDefaultForLaterControls) {
  open_parent();
  create_text(1, 0, 0, 10, 10, "before");
  const ui_handle bold = load_font(1, "Arial", 10, font_bold);
  set_control_font(1, bold);
  EXPECT_EQ(toolkit_view::control(1)->font, bold);
  set_control_font(-1, bold);
  create_text(2, 0, 0, 10, 10, "after");
  EXPECT_EQ(toolkit_view::control(2)->font, bold);
}

// Catching an image does not make it current; use_image does. An empty number (6) must return 0
// and leave the current image in place. Freeing the current image must clear it. A buffer one byte
// shorter than tiny_bitmap must be refused.
TEST_F(Toolkit, ImagesAndTheCurrentImage) {
  const ui_handle image = catch_image(5, tiny_bitmap, sizeof tiny_bitmap);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(current_image_handle(), 0u);
  EXPECT_EQ(use_image(5), image);
  EXPECT_EQ(current_image_handle(), image);
  EXPECT_EQ(use_image(6), 0u);
  EXPECT_EQ(current_image_handle(), image) << "a number that holds nothing changes nothing";
  free_image(5);
  EXPECT_EQ(current_image_handle(), 0u) << "no handle of a freed image";
  EXPECT_EQ(is_image(5), 0);
  EXPECT_EQ(catch_image(5, tiny_bitmap, sizeof tiny_bitmap - 1), 0u) << "one byte short";
}

// claim returns the number itself when it is in range and -1 when it is not. Slots grow only for
// fixed numbers, so number 10 gives 11 slots (0 to 10) and the automatic one adds none. put
// returns the object it displaced. take_all hands back both objects and empties the table.
TEST(ObjectTable, GrowsToTheHighestNumberUsedOnly) {
  object_table<int> table;
  EXPECT_EQ(table.claim(max_object_number + 1), -1);
  EXPECT_EQ(table.claim(-7), -1);
  EXPECT_EQ(table.claim(10), 10);
  table.put(10, std::make_unique<int>(1));
  EXPECT_EQ(table.slots(), 11u);
  const int automatic = table.claim(-1);
  table.put(automatic, std::make_unique<int>(2));
  EXPECT_EQ(table.slots(), 11u) << "identifiers of -1 take no slot";
  EXPECT_EQ(*table.find(automatic), 2);
  EXPECT_EQ(table.find(11), nullptr);
  EXPECT_EQ(table.find(INT_MAX), nullptr);
  auto old = table.put(10, std::make_unique<int>(3));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, 1);
  EXPECT_EQ(table.take_all().size(), 2u);
  EXPECT_EQ(table.slots(), 0u);
}

// An identifier that -1 gave is not a number a program may choose: creating
// under it is refused, and the object it names stays, of every kind.
TEST_F(Toolkit, CreatingUnderAnAutomaticIdentifierIsRefusedAndKeepsItsObject) {
  // Every kind of object is created with -1 so that each identifier lies above the fixed range.
  // Handles are saved first so the refusals below can be shown to leave them untouched.
  const ui_handle window = open_window(-1, 0, 0, 100, 100, window_title_bar, "auto");
  ASSERT_GT(window, static_cast<ui_handle>(max_object_number));
  const int window_id = static_cast<int>(window);
  ASSERT_NE(begin_controls(window_handle(window_id)), 0);
  const int control_id = static_cast<int>(create_text(-1, 0, 0, 10, 10, "kept"));
  const int font_id = static_cast<int>(load_font(-1, "Arial", 10, 0));
  const int image_id = static_cast<int>(catch_image(-1, tiny_bitmap, sizeof tiny_bitmap));
  const int bar_id = static_cast<int>(create_status_bar(-1, window_handle(window_id)));
  for (int id : {control_id, font_id, image_id, bar_id}) ASSERT_GT(id, max_object_number);
  const ui_handle window_before = window_handle(window_id);
  const ui_handle image_before = image_handle(image_id);

  EXPECT_EQ(open_window(window_id, 0, 0, 10, 10, window_title_bar, "again"), 0u);
  EXPECT_EQ(window_handle(window_id), window_before);
  EXPECT_EQ(create_frame(control_id, 0, 0, 10, 10, "again"), 0u);
  EXPECT_EQ(get_control_text(control_id), "kept");
  EXPECT_EQ(load_font(font_id, "Tahoma", 12, 0), 0u);
  EXPECT_EQ(catch_image(image_id, tiny_bitmap, sizeof tiny_bitmap), 0u);
  EXPECT_EQ(image_handle(image_id), image_before);
  // Loading from a missing path under the automatic image identifier must also be refused and keep
  // the old image handle.
  const char bmp_path[] = "no such file";
  EXPECT_EQ(load_image(image_id, bmp_path), 0u);
  EXPECT_EQ(image_handle(image_id), image_before);
  EXPECT_EQ(create_status_bar(bar_id, window_handle(window_id)), 0u);
  EXPECT_TRUE(toolkit_view::status_bar(bar_id));
  EXPECT_TRUE(toolkit_view::control(control_id));
}

}  // namespace
