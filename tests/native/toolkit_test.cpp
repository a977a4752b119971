// Contract of the toolkit where a test plays the user, on the headless
// driver: window placement, events, icon lists, status bars, focus
// navigation and the colour hook, through the driver's input and records
// (posix/headless.h). The cases that need neither are toolkit_contract_test's,
// which also runs on the Windows driver.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "posix/headless.h"
#include "toolkit.h"
#include "toolkit_core.h"
#include "toolkit_fixture.h"

namespace {

TEST_F(Toolkit, OpenWindowCentresTheOuterFrameAndAddsATitleBar) {
  const struct {
    int screen_w, screen_h, inner_w, inner_h;
    unsigned flags;
  } cases[] = {
      {1024, 768, 400, 200, 0x10C80001},  {1024, 768, 401, 201, 0x00C00001},
      {1023, 767, 401, 201, 0x00000001},  {1023, 767, 400, 200, 0x00C00001},
      {800, 600, 2000, 1000, 0x00C00001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_w << "x" << c.screen_h << " inner " << c.inner_w
                                    << "x" << c.inner_h << " flags " << std::hex << c.flags);
    headless::set_screen_size(c.screen_w, c.screen_h);
    ASSERT_NE(open_window(1, 77, 88, c.inner_w, c.inner_h, c.flags, "t"), 0u);
    const auto w = headless::window(1);
    ASSERT_TRUE(w);
    const int outer_w = c.inner_w + headless::frame_width;
    const int outer_h = c.inner_h + headless::frame_height;
    EXPECT_EQ(w->outer.width, outer_w);
    EXPECT_EQ(w->outer.height, outer_h);
    EXPECT_EQ(w->inner_width, c.inner_w);
    EXPECT_EQ(w->inner_height, c.inner_h);
    EXPECT_EQ(w->outer.x, c.screen_w / 2 - std::min(outer_w, c.screen_w) / 2);
    EXPECT_EQ(w->outer.y, c.screen_h / 2 - std::min(outer_h, c.screen_h) / 2);
    EXPECT_EQ(w->style & window_title_bar, window_title_bar);
  }
  // Without the centring bit x and y are the outer frame's corner.
  ASSERT_NE(open_window(2, 77, 88, 100, 100, window_title_bar, "t"), 0u);
  EXPECT_EQ(headless::window(2)->outer.x, 77);
  EXPECT_EQ(headless::window(2)->outer.y, 88);
}

TEST_F(Toolkit, StyleBitsHiddenFlagAndShowing) {
  const struct {
    unsigned flags;
    unsigned style;
    bool visible;
  } cases[] = {
      {0x00000001, 0x00C00000, true},   // centring alone: a title bar is added
      {0x10000000, 0x00C00000, false},  // hidden alone: likewise
      {0x10000001, 0x00C00000, false}, {0x00000000, 0x00C00000, true},
      {0x10C80001, 0x00C80000, false},  // the update client's window
      {0x00C00001, 0x00C00000, true},   // the chooser's window: no system menu
      {0x00800000, 0x00800000, true},   // a border alone is a style bit: no title bar
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    ASSERT_NE(open_window(3, 0, 0, 100, 100, c.flags, "t"), 0u);
    EXPECT_EQ(headless::window(3)->style, c.style);
    EXPECT_EQ(headless::window(3)->visible, c.visible);
    EXPECT_EQ(window_style_bits(c.flags), c.style);
  }
  ASSERT_NE(open_window(1, 0, 0, 100, 100, 0x10C80001, "t"), 0u);
  EXPECT_FALSE(headless::window(1)->visible);
  show_window(1, 0);
  EXPECT_TRUE(headless::window(1)->visible);
  show_window(1, 1);
  EXPECT_FALSE(headless::window(1)->visible);
  show_window(1, 5);
  EXPECT_FALSE(headless::window(1)->visible);
}

TEST_F(Toolkit, WindowTitleBackgroundAndTopmost) {
  open_parent();
  set_window_title(1, "Version install\xE9");
  set_window_background(1, colour_white);
  set_window_topmost(1);
  const auto w = headless::window(1);
  EXPECT_EQ(w->title, "Version install\xE9");
  EXPECT_EQ(w->background, 0xFFFFFF);
  EXPECT_TRUE(w->topmost);
}

TEST_F(Toolkit, CloseRequestGivesSixteenAndTheWindowStays) {
  open_parent(4);
  headless::request_close(4);
  EXPECT_EQ(wait_window_event(), event_close_request);
  EXPECT_EQ(event_window(), 4);
  EXPECT_TRUE(headless::window(4));
  EXPECT_TRUE(headless::window(4)->visible);
}

TEST_F(Toolkit, ControlEventsComeOnlyFromControlsThatRaiseThem) {
  open_parent(2);
  create_text(1, 0, 0, 10, 10, "text");
  create_frame(2, 0, 0, 10, 10, "frame");
  create_progress_bar(3, 0, 0, 10, 10, 0, 100, progress_smooth);
  create_image(4, 0, 0, 48, 48, 0);
  create_image_button(5, 0, 0, 48, 48, 0);
  create_link(6, 0, 0, 48, 10, "link", 0xFF0000);
  create_icon_list(7, 0, 0, 100, 100, "Language", 100, list_full_row | list_keep_selection);
  const struct {
    int control;
    bool raises;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, true},
               {5, true},  {6, true},  {7, true},  {99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_EQ(headless::click(c.control), c.raises);
    if (!c.raises) continue;
    EXPECT_EQ(wait_window_event(), event_control_used);
    EXPECT_EQ(event_control(), c.control);
    EXPECT_EQ(event_window(), 2);
  }
  // A disabled control raises nothing until enabled again.
  disable_control(5, 1);
  EXPECT_FALSE(headless::control(5)->enabled);
  EXPECT_FALSE(headless::click(5));
  disable_control(5, 0);
  EXPECT_TRUE(headless::click(5));
  EXPECT_EQ(wait_window_event(), event_control_used);
  EXPECT_EQ(event_control(), 5);
}

namespace hook_test {
std::vector<unsigned> seen;
std::intptr_t swallow_commands(ui_handle, unsigned message, std::uintptr_t, std::intptr_t) {
  seen.push_back(message);
  return message == 273 ? 0 : hook_marker;
}
}  // namespace hook_test

TEST_F(Toolkit, HookSeesEventsFirstAndItsAnswerEndsTheHandling) {
  open_parent(1);
  create_image_button(8, 0, 0, 10, 10, 0);
  hook_test::seen.clear();
  set_window_hook(hook_test::swallow_commands);
  headless::click(8);
  // Handled by the hook: no control event; the loop returns the queued
  // input message whose handling sent the notification, as on the platform.
  EXPECT_EQ(wait_window_event(), 514);
  headless::request_close(1);
  EXPECT_EQ(wait_window_event(), event_close_request);
  EXPECT_EQ(hook_test::seen, (std::vector<unsigned>{273, 16}));
  set_window_hook(nullptr);
  headless::click(8);
  EXPECT_EQ(wait_window_event(), event_control_used);
}

// A hook that handles every notification: the loop then returns, on both
// backends, the input message the platform dispatched while the control
// sent it (controls send notifications; they never come through the queue).
TEST_F(Toolkit, AHandledNotificationReturnsTheInputMessageThatSentIt) {
  open_parent(1);
  create_image(4, 0, 0, 48, 48, 0);
  create_image_button(5, 60, 0, 48, 48, 0);
  create_link(6, 0, 60, 48, 10, "link", 0);
  create_icon_list(7, 0, 80, 100, 100, "c", 50, 0);
  add_control_item(7, -1, "a", 0);
  hook_test::seen.clear();
  set_window_hook([](ui_handle, unsigned message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    hook_test::seen.push_back(message);
    return message == message_command || message == message_notify ? 0 : hook_marker;
  });
  headless::set_double_click_time(std::chrono::hours(1));
  const struct {
    int control;
    std::vector<int> codes;
  } cases[] = {
      {4, {513}},                   // an image notifies as the button goes down
      {4, {515}},                   // ... and the second click as a double-click
      {5, {514}},                   // a button as the button comes up over it
      {5, {515}}, {6, {514}},       // the link on the release, both times
      {6, {514}}, {7, {513, 514}},  // a list selects on the way down, clicks on the way up
  };
  for (const auto& c : cases) {
    if (c.control == 7) {
      ASSERT_TRUE(headless::select_item(7, 0));
    } else {
      ASSERT_TRUE(headless::click(c.control)) << c.control;
    }
    for (int code : c.codes) EXPECT_EQ(wait_window_event(), code) << "control " << c.control;
  }
  EXPECT_EQ(hook_test::seen, (std::vector<unsigned>{273, 273, 273, 273, 273, 273, 78, 78}));
  set_window_hook(nullptr);
}

namespace click_test {
// The notification codes of the WM_COMMAND messages the hook saw.
std::vector<int> codes;
std::intptr_t record(ui_handle, unsigned message, std::uintptr_t first, std::intptr_t) {
  if (message == 273) codes.push_back(static_cast<int>(first >> 16));
  return hook_marker;
}
}  // namespace click_test

// The platform makes the second of two quick clicks on one control a
// double-click, and the owner-drawn image button reports it as
// BN_DOUBLECLICKED: each click is still a control event.
TEST_F(Toolkit, EachClickOfADoubleClickIsAControlEvent) {
  using namespace std::chrono_literals;
  open_parent(3);
  create_image(4, 0, 0, 48, 48, 0);
  create_image_button(5, 60, 0, 48, 48, 0);
  create_link(6, 0, 60, 48, 10, "link", 0);
  set_window_hook(click_test::record);
  // Long enough that the clicks of this test cannot miss it on a busy machine.
  // Each case starts on another control than the last one clicked before it.
  headless::set_double_click_time(1min);
  const struct {
    const char* what;
    std::vector<int> clicks;
    std::vector<int> codes;  // 0 clicked, 1 STN_DBLCLK, 5 BN_DOUBLECLICKED
  } cases[] = {
      {"image button: double-click, then a click afresh", {5, 5, 5}, {0, 5, 0}},
      {"image: double-click, then a click afresh", {4, 4, 4}, {0, 1, 0}},
      {"link: it reports each release", {6, 6}, {0, 0}},
      {"another control between", {5, 4, 5}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    click_test::codes.clear();
    for (int control : c.clicks) ASSERT_TRUE(headless::click(control));
    for (int control : c.clicks) {
      EXPECT_EQ(wait_window_event(), event_control_used);
      EXPECT_EQ(event_control(), control);
      EXPECT_EQ(event_window(), 3);
    }
    EXPECT_EQ(click_test::codes, c.codes);
  }

  // Clicks further apart than the double-click time are single clicks.
  headless::set_double_click_time(0ms);
  click_test::codes.clear();
  headless::click(5);
  headless::click(5);
  EXPECT_EQ(wait_window_event(), event_control_used);
  EXPECT_EQ(wait_window_event(), event_control_used);
  EXPECT_EQ(click_test::codes, (std::vector<int>{0, 0}));

  // A list: a second click on the same item is a double-click, on another
  // item a click; every one raises an event, as do the item changes.
  headless::set_double_click_time(1min);
  create_icon_list(7, 0, 80, 200, 100, "", 100, 0);
  add_control_item(7, -1, "a", 0);
  add_control_item(7, -1, "b", 0);
  ASSERT_TRUE(headless::select_item(7, 0));  // a changes, click
  ASSERT_TRUE(headless::select_item(7, 0));  // double-click
  ASSERT_TRUE(headless::select_item(7, 1));  // a and b change, click
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(wait_window_event(), event_control_used) << i;
    EXPECT_EQ(event_control(), 7);
  }
}

TEST_F(Toolkit, IconListTextIsTheFirstColumnOfTheFirstSelectedItem) {
  open_parent();
  create_icon_list(3, 0, 0, 200, 100, "Language", 150, 0x40000008);
  const auto list = headless::control(3);
  EXPECT_EQ(list->view_mode, 3);
  EXPECT_EQ(list->columns, (std::vector<std::string>{"Language"}));
  EXPECT_EQ(list->column_widths, (std::vector<int>{150}));
  EXPECT_EQ(get_control_text(3), "") << "empty list";
  add_control_item(3, -1,
                   "Fran\xE7"
                   "ais\nFrench",
                   0);
  add_control_item(3, -1, "English", 0);
  add_control_item(3, 0, "Deutsch\nGerman\nthird", 0);
  EXPECT_EQ(get_control_text(3), "") << "no selection";
  ASSERT_TRUE(headless::select_item(3, 1));
  EXPECT_EQ(get_control_text(3),
            "Fran\xE7"
            "ais");
  ASSERT_TRUE(headless::select_item(3, 0));
  EXPECT_EQ(get_control_text(3), "Deutsch");
  ASSERT_TRUE(headless::select_item(3, 2));
  EXPECT_EQ(get_control_text(3), "English");
  ASSERT_TRUE(headless::select_item(3, -1));
  EXPECT_EQ(get_control_text(3), "");
  EXPECT_FALSE(headless::select_item(3, 3));
  set_icon_list_view(3, 0);
  EXPECT_EQ(headless::control(3)->view_mode, 0);
  set_icon_list_view(3, 9);
  EXPECT_EQ(headless::control(3)->view_mode, 0);
  clear_control_items(3);
  EXPECT_TRUE(headless::control(3)->items.empty());
  EXPECT_EQ(get_control_text(3), "");
}

// The list shows the style the platform's list has: the flags it does not
// honour are dropped, the column keeps its width, and its text is read back
// through a buffer of 32,000 characters.
TEST_F(Toolkit, IconListKeepsItsColumnWidthHonouredFlagsAndCappedText) {
  open_parent();
  create_icon_list(3, 0, 0, 200, 100, "Language", 150, 0x40000008u | 0x80000002u);
  const auto list = headless::control(3);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->flags, 0x40000008);
  EXPECT_EQ(list->column_widths, (std::vector<int>{150}));
  add_control_item(3, -1, std::string(40000, 'y') + "\nsecond", 0);
  ASSERT_TRUE(headless::select_item(3, 0));
  EXPECT_EQ(get_control_text(3), std::string(32000, 'y'));
}

TEST_F(Toolkit, SelectingAnItemRaisesAnEventPerStateChangeAndTheClick) {
  open_parent(6);
  create_icon_list(3, 0, 0, 200, 100, "Language", 150, 0);
  add_control_item(3, -1, "a", 0);
  add_control_item(3, -1, "b", 0);
  ASSERT_TRUE(headless::select_item(3, 0));  // a selected, click
  ASSERT_TRUE(headless::select_item(3, 1));  // a deselected, b selected, click
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(wait_window_event(), event_control_used);
    EXPECT_EQ(event_control(), 3);
    EXPECT_EQ(event_window(), 6);
  }
}

TEST_F(Toolkit, ListIconsOutliveTheImageTheyWereMadeFrom) {
  open_parent();
  create_icon_list(3, 0, 0, 200, 100, "Language", 150, 0);
  const ui_handle image = catch_image(9, tiny_bitmap, sizeof tiny_bitmap);
  ASSERT_NE(image, 0u);
  add_control_item(3, -1, "flag", image);
  free_image(9);
  EXPECT_FALSE(headless::image(image));
  const auto item = headless::control(3)->items.at(0);
  ASSERT_NE(item.icon, 0u);
  ASSERT_TRUE(headless::image(item.icon));
  EXPECT_EQ(headless::image(item.icon)->width, 1);
}

TEST_F(Toolkit, StatusBarFieldsEndAtTheRunningSumAndKeepTheirTexts) {
  const ui_handle window = open_parent();
  ASSERT_NE(create_status_bar(0, window), 0u);
  add_status_bar_field(350);
  add_status_bar_field(100);
  set_status_bar_text(0, 0, "Connexion", status_borderless);
  set_status_bar_text(0, 1, "second", status_raised | status_centred);
  set_status_bar_text(0, 2, "no such field", 0);
  const auto bar = headless::status_bar(0);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->window, 1);
  EXPECT_EQ(bar->field_ends, (std::vector<int>{350, 450}));
  EXPECT_EQ(bar->texts, (std::vector<std::string>{"Connexion", "second"}));
  EXPECT_EQ(bar->text_flags, (std::vector<int>{2, 5}));
  EXPECT_EQ(create_status_bar(1, 0), 0u) << "no such window";
  // Closing the window takes its status bar with it.
  close_window(1);
  EXPECT_FALSE(headless::status_bar(0));
}

TEST_F(Toolkit, TabMovesTheFocusInCreationOrderOverFocusableControls) {
  open_parent();
  create_image_button(30, 0, 0, 10, 10, 0);  // created first, highest number
  create_text(1, 0, 0, 10, 10, "text");
  create_icon_list(20, 0, 0, 10, 10, "c", 10, 0);
  create_image_button(10, 0, 0, 10, 10, 0);
  create_image_button(11, 0, 0, 10, 10, 0);
  create_progress_bar(2, 0, 0, 10, 10, 0, 100);
  disable_control(11, 1);
  // Another window's controls are not in the cycle.
  open_window(2, 0, 0, 10, 10, 0, "other");
  begin_controls(window_handle(2));
  create_image_button(40, 0, 0, 10, 10, 0);
  show_window(1, 0);

  EXPECT_EQ(headless::focused_control(), -1);
  std::vector<int> forward;
  for (int i = 0; i < 4; ++i) {
    headless::press_tab(false);
    forward.push_back(headless::focused_control());
  }
  EXPECT_EQ(forward, (std::vector<int>{30, 20, 10, 30}));
  std::vector<int> backward;
  for (int i = 0; i < 4; ++i) {
    headless::press_tab(true);
    backward.push_back(headless::focused_control());
  }
  EXPECT_EQ(backward, (std::vector<int>{10, 20, 30, 10}));
  // Enabling brings a control back into the cycle.
  disable_control(11, 0);
  headless::press_tab(false);
  EXPECT_EQ(headless::focused_control(), 11);
}

namespace paint_test {
ui_handle brush = 0;
std::intptr_t colour_statics(ui_handle, unsigned message, std::uintptr_t dc, std::intptr_t) {
  if (message != message_colour_static) return hook_marker;
  set_text_colour(dc, 0x0000FF);
  set_background_mode(dc, false);
  set_background_colour(dc, 0x00FF00);
  return static_cast<std::intptr_t>(brush);
}
}  // namespace paint_test

TEST_F(Toolkit, PaintColoursReportsWhatTheHookSet) {
  open_parent();
  create_text(1, 0, 0, 10, 10, "coloured");
  create_image_button(2, 0, 0, 10, 10, 0);
  EXPECT_FALSE(headless::paint_colours(1).hooked) << "no hook";
  paint_test::brush = create_solid_brush(colour_white);
  set_window_hook(paint_test::colour_statics);
  const headless::colour_answer answer = headless::paint_colours(1);
  EXPECT_TRUE(answer.hooked);
  EXPECT_EQ(answer.text_colour, 0x0000FF);
  EXPECT_FALSE(answer.opaque);
  EXPECT_EQ(answer.background_colour, 0x00FF00);
  EXPECT_EQ(answer.brush_colour, colour_white);
  EXPECT_FALSE(headless::paint_colours(2).hooked) << "buttons ask with another message";

  paint_test::brush = hollow_brush();
  EXPECT_EQ(headless::paint_colours(1).brush_colour, -1);
  free_brush(hollow_brush());
  EXPECT_EQ(system_colour(15), 0xF0F0F0);
}

}  // namespace

namespace handled_test {
using handled_list = std::vector<std::pair<unsigned, int>>;
// (message, notification) pairs the hook handled since the loop last returned.
handled_list handled;
std::intptr_t handle_all(ui_handle, unsigned message, std::uintptr_t first, std::intptr_t second) {
  if (message == message_command) {
    handled.emplace_back(message, static_cast<int>(first >> 16));
  } else if (message == message_notify) {
    handled.emplace_back(message,
                         static_cast<int>(reinterpret_cast<const notify_header*>(second)->code));
  } else if (message == 16) {
    handled.emplace_back(message, 0);
  } else {
    return hook_marker;
  }
  return 0;
}
}  // namespace handled_test

// A hook that handles the close request: the loop returns the input that
// asked for it, the click on the close box, and the window stays.
TEST_F(Toolkit, AHandledCloseRequestReturnsTheCloseBoxClick) {
  open_parent(2);
  handled_test::handled.clear();
  set_window_hook(handled_test::handle_all);
  headless::request_close(2);
  EXPECT_EQ(wait_window_event(), static_cast<int>(message_close_box_down));
  EXPECT_EQ(event_window(), 2);
  EXPECT_EQ(handled_test::handled, (handled_test::handled_list{{16, 0}}));
  EXPECT_TRUE(headless::window(2));
  set_window_hook(nullptr);
}

// What a mouse selection in a list sends, and while which input message, as
// the platform's list does: the changes as the button goes down, the click
// as it comes up, and for a double-click the report and the activation as
// the button goes down again, with no click after. A hook that handles them
// all gets each input message back once; without it each notification is a
// control event of its own.
TEST_F(Toolkit, ListSelectionNotifiesAsThePlatformsListDoes) {
  using handled_test::handled_list;
  const std::pair<unsigned, int> change{message_notify, notify_list_item_changed},
      click{message_notify, notify_list_click};
  const struct {
    const char* what;
    int item;
    std::vector<std::pair<int, handled_list>> returned;  // by the loop, with what was handled
    std::vector<bool> selected, focused;
  } cases[] = {
      {"first click: the item takes selection and focus",
       2,
       {{513, {change}}, {514, {click}}},
       {false, false, true},
       {false, false, true}},
      {"another item: selection leaves, focus leaves, the item takes both",
       1,
       {{513, {change, change, change}}, {514, {click}}},
       {false, true, false},
       {false, true, false}},
      {"the same item again: a double-click, activating it",
       1,
       {{515,
         {{message_notify, notify_list_double_click},
          {message_notify, notify_list_item_activated}}}},
       {false, true, false},
       {false, true, false}},
      {"the same item after the double-click: a click afresh, nothing changes",
       1,
       {{514, {click}}},
       {false, true, false},
       {false, true, false}},
  };
  for (bool hooked : {true, false}) {
    SCOPED_TRACE(hooked ? "hook handles all" : "no hook");
    headless::reset();
    open_parent(1);
    create_icon_list(6, 0, 0, 200, 100, "Language", 150, 0x40000008);
    for (const char* text : {"a", "b", "c"}) add_control_item(6, -1, text, 0);
    headless::set_double_click_time(std::chrono::hours(1));
    if (hooked) set_window_hook(handled_test::handle_all);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(headless::select_item(6, c.item));
      // A close request after the selection ends what it sent, so a missing
      // message shows as a mismatch rather than a wait.
      headless::request_close(1);
      if (hooked) {
        for (const auto& [code, sent] : c.returned) {
          handled_test::handled.clear();
          EXPECT_EQ(wait_window_event(), code);
          EXPECT_EQ(handled_test::handled, sent) << code;
        }
        EXPECT_EQ(wait_window_event(), static_cast<int>(message_close_box_down));
      } else {
        std::size_t sent = 0, events = 0;
        for (const auto& returned : c.returned) sent += returned.second.size();
        while (wait_window_event() == event_control_used) {
          ++events;
          EXPECT_EQ(event_control(), 6);
        }
        EXPECT_EQ(events, sent);
      }
      const auto list = headless::control(6);
      for (std::size_t i = 0; i < list->items.size(); ++i) {
        EXPECT_EQ(list->items[i].selected, c.selected[i]) << i;
        EXPECT_EQ(list->items[i].focused, c.focused[i]) << i;
      }
    }
    set_window_hook(nullptr);
  }
}

namespace {

// As on the platform, the user's input reaches only controls that are
// shown in a shown window: a hidden window's controls take neither clicks
// nor the focus, and take both again once it is shown.
TEST_F(Toolkit, ControlsOfAHiddenWindowTakeNeitherClicksNorTheFocus) {
  open_parent(1);
  create_image_button(5, 0, 0, 10, 10, 0);
  create_icon_list(6, 0, 20, 100, 50, "c", 50, 0);
  add_control_item(6, -1, "a", 0);
  show_window(1, 1);
  EXPECT_FALSE(headless::click(5));
  EXPECT_FALSE(headless::select_item(6, 0));
  headless::press_tab(false);
  EXPECT_EQ(headless::focused_control(), -1);

  show_window(1, 0);
  ASSERT_TRUE(headless::click(5));
  EXPECT_EQ(wait_window_event(), event_control_used);
  EXPECT_EQ(event_control(), 5);
  headless::press_tab(false);
  EXPECT_EQ(headless::focused_control(), 6);
}

// A click on a control that takes the focus (an image button, a list) gives
// it the focus, as the platform's controls take it when the button goes
// down on them; a click on an image or a link leaves the focus where it is.
// Tab then goes on from the clicked control.
TEST_F(Toolkit, AClickGivesAFocusableControlTheFocus) {
  open_parent(1);
  create_image_button(5, 0, 0, 10, 10, 0);
  create_image(4, 20, 0, 10, 10, 0);
  create_link(7, 40, 0, 30, 10, "link", 0);
  create_icon_list(6, 0, 20, 100, 50, "c", 50, 0);
  create_image_button(8, 0, 80, 10, 10, 0);
  add_control_item(6, -1, "a", 0);
  const struct {
    int control;  // clicked; a list: its first item selected
    int focus;    // the focus after it
  } clicks[] = {{5, 5}, {4, 5}, {7, 5}, {6, 6}, {8, 8}, {4, 8}};
  for (const auto& c : clicks) {
    ASSERT_TRUE(c.control == 6 ? headless::select_item(6, 0) : headless::click(c.control))
        << c.control;
    EXPECT_EQ(headless::focused_control(), c.focus) << "after a click on " << c.control;
  }
  ASSERT_TRUE(headless::click(5));
  headless::press_tab(false);
  EXPECT_EQ(headless::focused_control(), 6) << "Tab goes on from the clicked control";
}

}  // namespace
