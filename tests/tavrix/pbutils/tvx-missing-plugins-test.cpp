/* Missing plug-in messages: the structure they carry, their description and
 * installer detail (stream fields left out of the caps, '|' kept out of the
 * parts), and messages built by hand reading the same. */
#include <gtest/gtest.h>
#include <tvx/pbutils/tvx-missing-plugins.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-structure.h>

#include <string>

namespace {

// Messages from the three constructors and messages assembled from raw structures go through the
// same recognition, description and detail calls, and the resulting strings are compared exactly.
// The fixture supplies the element that acts as message source and fixes the program name, because
// that name is one field of the installer detail. A table row pairs a constructor call with its
// expected texts, so another kind of message needs just another row. The hand-built cases cover a
// name given, a name absent and a detail absent.
class MissingPlugins : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
  void SetUp () override
  {
    element = tvx::sink_ref (tvx_element_factory_make ("identity", "needy"));
    // The program name is the third field of the installer detail, so the literal "player" in the
    // expected strings holds only with this value set.
    g_set_prgname ("player");
  }
  tvx::RefPtr<TvxElement> element;
};

// The name becomes the suffix of the test name, so it must be unique and keep to letters, digits
// and underscores. The detail is just the last field of the installer string; the test puts the
// others in front.
struct Kind {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  TvxMessage *(*make) (TvxElement *);
  const char *description, *detail;
};

class MissingPluginKinds : public MissingPlugins, public testing::WithParamInterface<Kind> {};

TEST_P (MissingPluginKinds, DescribeThemselves)
{
  g_autoptr (TvxMessage) msg = GetParam ().make (element.get ());
  ASSERT_NE (msg, nullptr);
  EXPECT_TRUE (tvx_is_missing_plugin_message (msg));
  EXPECT_EQ (TVX_MESSAGE_SRC (msg), TVX_OBJECT (element.get ()));
  g_autofree char *description = tvx_missing_plugin_message_get_description (msg);
  g_autofree char *detail = tvx_missing_plugin_message_get_installer_detail (msg);
  EXPECT_STREQ (description, GetParam ().description);
  // For the "element" row this gives "tavrix|1.0|player|element 'tvxfoo'|element-tvxfoo".
  std::string expected = std::string ("tavrix|1.0|player|") + GetParam ().description + "|" + GetParam ().detail;
  EXPECT_STREQ (detail, expected.c_str ());
}

INSTANTIATE_TEST_SUITE_P (Table, MissingPluginKinds, testing::Values (
    Kind{ "decoder",
          [] (TvxElement *e) {
            // Width, height and parsed must vanish from both texts while profile stays. The caps
            // reference is dropped when the lambda returns, so the message has to keep what it
            // needs itself.
            g_autoptr (TvxCaps) caps = tvx_caps_from_string (
                "video/x-nobody, profile=(string)high, width=(int)320, height=(int)240, parsed=(boolean)true");
            return tvx_missing_decoder_message_new (e, caps);
          },
          "video/x-nobody, profile=(string)high decoder", "decoder-video/x-nobody, profile=(string)high" },
    Kind{ "element", [] (TvxElement *e) { return tvx_missing_element_message_new (e, "tvxfoo"); },
          "element 'tvxfoo'", "element-tvxfoo" },
    Kind{ "urisource", [] (TvxElement *e) { return tvx_missing_uri_source_message_new (e, "rtsp"); },
          "rtsp:// source", "urisource-rtsp" }),
    [] (const testing::TestParamInfo<Kind> &info) { return std::string (info.param.name); });

/* A message built by hand (as an element may post it) reads the same; a '|'
 * in its parts cannot split the detail; other messages are not missing
 * plug-in messages. */
TEST_F (MissingPlugins, HandMadeAndOtherMessages)
{
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("audio/x-weird, rate=(int)8000");
  TvxStructure *s = tvx_structure_new ("missing-plugin", "type", G_TYPE_STRING, "decoder", "detail", TVX_TYPE_CAPS,
                                       caps, "name", G_TYPE_STRING, "Weird | audio decoder", nullptr);
  g_autoptr (TvxMessage) msg = tvx_message_new_element (TVX_OBJECT (element.get ()), s);
  ASSERT_TRUE (tvx_is_missing_plugin_message (msg));
  g_autofree char *detail = tvx_missing_plugin_message_get_installer_detail (msg);
  // Five fields come out although the name held a '|': it turns into '/', and the rate is gone
  // from the caps part.
  EXPECT_STREQ (detail, "tavrix|1.0|player|Weird / audio decoder|decoder-audio/x-weird");

  // With no name in the structure, the description is made from the caps: the media type without
  // its rate, then "decoder".
  TvxStructure *nameless = tvx_structure_new ("missing-plugin", "type", G_TYPE_STRING, "decoder", "detail",
                                              TVX_TYPE_CAPS, caps, nullptr);
  g_autoptr (TvxMessage) plain = tvx_message_new_element (TVX_OBJECT (element.get ()), nameless);
  g_autofree char *description = tvx_missing_plugin_message_get_description (plain);
  EXPECT_STREQ (description, "audio/x-weird decoder");

  // The structure name and the type are right here, but there is no detail, and that alone
  // disqualifies the message.
  g_autoptr (TvxMessage) other = tvx_message_new_element (
      TVX_OBJECT (element.get ()), tvx_structure_new ("missing-plugin", "type", G_TYPE_STRING, "decoder", nullptr));
  g_autoptr (TvxMessage) eos = tvx_message_new_eos (TVX_OBJECT (element.get ()));
  EXPECT_FALSE (tvx_is_missing_plugin_message (other));
  EXPECT_FALSE (tvx_is_missing_plugin_message (eos));
  // For a message that is not recognised, both getters answer null and not a partly filled string.
  EXPECT_EQ (tvx_missing_plugin_message_get_installer_detail (eos), nullptr);
  EXPECT_EQ (tvx_missing_plugin_message_get_description (other), nullptr);
}

} // namespace
