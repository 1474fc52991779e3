/*
 * Checks, on bodies held in memory, how ParseListBucketResult turns a listing page into objects,
 * common prefixes, a truncation flag and a next marker, and how ErrorAnswer turns a failed
 * response into an error. Listing bodies are mostly put together by page around the fragments that
 * entry builds, while malformed ones may be bare strings. Table-driven tests stream the case's
 * name or XML into their assertions, so a failure points to its row. The tests share no state and
 * can run in any order.
 */
#include "core/cos/list_response.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tarnwick::core {
namespace {

// A page as the service writes it: tab-indented, ETag with &quot;, Owner and StorageClass.
std::string page(const std::string& truncated, const std::string& next_marker,
                 const std::string& contents) {
  // The arguments are pasted in unescaped. next_marker and contents must therefore be whole
  // elements or empty, while truncated is only the flag's text; this lets cases slip in
  // CommonPrefixes or a malformed flag.
  return "<?xml version='1.0' encoding='utf-8' ?>\n<ListBucketResult>\n"
         "\t<Name>examplebucket-1250000000</Name>\n\t<Prefix/>\n\t<Marker/>\n"
         "\t<MaxKeys>1000</MaxKeys>\n\t<IsTruncated>" +
         truncated + "</IsTruncated>\n" + next_marker + contents + "</ListBucketResult>\n";
}

// key_xml goes in as raw XML, so a caller writes a&amp;b to get the key a&b. size is a string so
// that cases can pass text that is no number, such as 12a.
std::string entry(const std::string& key_xml, const std::string& size = "23",
                  const std::string& time = "2019-05-27T11:07:29.000Z") {
  return "\t<Contents>\n\t\t<Key>" + key_xml + "</Key>\n\t\t<LastModified>" + time +
         "</LastModified>\n\t\t<ETag>&quot;f49ffbb2dd542ef6843135d66ec97855&quot;</ETag>\n"
         "\t\t<Size>" +
         size +
         "</Size>\n\t\t<Owner>\n\t\t\t<ID>1250000000</ID>\n"
         "\t\t\t<DisplayName>1250000000</DisplayName>\n\t\t</Owner>\n"
         "\t\t<StorageClass>STANDARD</StorageClass>\n\t</Contents>\n";
}

TEST(ParseListBucketResultTest, ServicePage) {
  auto got = ParseListBucketResult(
      page("true", "\t<NextMarker>example-object-1000.jpg</NextMarker>\n",
           entry("example-object-0001.jpg") + entry("docs/", "0") +
               entry("example-object-1000.jpg", "9007199254740993", "2023-01-02T03:04:05Z")));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->truncated);
  EXPECT_EQ(got->next_marker, "example-object-1000.jpg");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a size that passed through
  // floating point would come out different. The zero-sized docs/ stays an ordinary object, and
  // times are kept as text, with or without milliseconds.
  const std::vector<FileInfo> want = {
      {"example-object-0001.jpg", 23, "2019-05-27T11:07:29.000Z"},
      {"docs/", 0, "2019-05-27T11:07:29.000Z"},
      {"example-object-1000.jpg", 9007199254740993, "2023-01-02T03:04:05Z"},
  };
  EXPECT_EQ(got->objects, want);
}

TEST(ParseListBucketResultTest, CommonPrefixesOfADelimiterListing) {
  // The next_marker slot also carries the CommonPrefixes elements, since page pastes it in as it
  // stands.
  auto got = ParseListBucketResult(
      page("true",
           "\t<NextMarker>photos/</NextMarker>\n\t<CommonPrefixes>\n\t\t<Prefix>docs/"
           "</Prefix>\n\t</CommonPrefixes>\n\t<CommonPrefixes>\n\t\t<Prefix> a&amp;b /"
           "</Prefix>\n\t</CommonPrefixes>\n",
           entry("top.txt")));
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Prefixes keep document order and their leading blank, and entities are decoded. The page's own
  // empty Prefix element adds nothing to the list.
  EXPECT_EQ(got->common_prefixes, (std::vector<std::string>{"docs/", " a&b /"}));
  EXPECT_EQ(got->objects.size(), 1u);
  // A CommonPrefixes element without a Prefix fails the whole page instead of being skipped.
  EXPECT_FALSE(
      ParseListBucketResult(page("false", "<CommonPrefixes><Other/></CommonPrefixes>", "")).ok());
}

TEST(ParseListBucketResultTest, LastPageAndEmptyBucket) {
  // A missing NextMarker and an empty one must both read as an empty string, and a page without
  // Contents is a valid result with no objects.
  const struct {
    const char* name;
    std::string body;
    size_t objects;
  } cases[] = {
      {"no NextMarker", page("false", "", entry("a")), 1},
      {"empty NextMarker", page("false", "<NextMarker/>", entry("a") + entry("b")), 2},
      {"empty bucket", page("false", "", ""), 0},
  };
  for (const auto& c : cases) {
    auto got = ParseListBucketResult(c.body);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_FALSE(got->truncated) << c.name;
    EXPECT_EQ(got->next_marker, "") << c.name;
    EXPECT_EQ(got->objects.size(), c.objects) << c.name;
  }
}

// Keys are the service's bytes after entity decoding: never trimmed, never line-normalised.
TEST(ParseListBucketResultTest, KeysSurviveExactly) {
  // A standard XML parser turns a raw CR LF into LF, but here both bytes must stay. A comment
  // inside a key splits its text into two pieces that have to be joined, and &#x1F600; must become
  // the four UTF-8 bytes F0 9F 98 80.
  const struct {
    const char* xml;
    const char* want;
  } cases[] = {
      {" a ", " a "},
      {"   ", "   "},
      {"\t", "\t"},
      {" lead/trail/ ", " lead/trail/ "},
      {"a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;", "a&b<c>\"d\"'e'"},
      {"照片/2023 春+夏/a b+c(1)*!~.jpg", "照片/2023 春+夏/a b+c(1)*!~.jpg"},
      {"cr&#13;lf&#10;", "cr\rlf\n"},
      {"raw\r\nline", "raw\r\nline"},
      {"<![CDATA[<x> & y]]>", "<x> & y"},
      {"split<!-- c -->key", "splitkey"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto got = ParseListBucketResult(page("false", "", entry(c.xml)));
    ASSERT_TRUE(got.ok()) << c.xml << ": " << got.error().message();
    // Stops the test before objects[0] is read from an empty vector.
    ASSERT_EQ(got->objects.size(), 1u) << c.xml;
    EXPECT_EQ(got->objects[0].Key, c.want) << c.xml;
  }
  // The marker follows the same rules as keys: blanks at both ends stay and the entity is decoded.
  // A truncated page without objects is accepted.
  auto marker = ParseListBucketResult(page("true", "<NextMarker> m&amp;n </NextMarker>", ""));
  ASSERT_TRUE(marker.ok()) << marker.error().message();
  EXPECT_EQ(marker->next_marker, " m&n ");
}

// A full page carries two entities per ETag; there is no cap on their number.
TEST(ParseListBucketResultTest, FullPage) {
  std::string contents;
  // The entity in the key makes three per entry, so the contents hold 3000 of them. The last
  // entry, i = 999, is padded to k&amp;0999 and must decode to k&0999.
  for (int i = 0; i < 1000; ++i) contents += entry(fmt::format("k&amp;{:04}", i), "1");
  auto got = ParseListBucketResult(page("true", "<NextMarker>k&amp;0999</NextMarker>", contents));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->objects.size(), 1000u);
  EXPECT_EQ(got->objects[999].Key, "k&0999");
}

TEST(ParseListBucketResultTest, RejectsWhatCannotBeAPage) {
  // want_part is a piece the error text must contain: the general parse failure, the unexpected
  // root, the element at fault or the quoted bad value. The flag is case-sensitive, and a size,
  // unlike a key, may not carry a blank. Twenty nines exceed even an unsigned 64-bit integer.
  const struct {
    const char* name;
    std::string body;
    const char* want_part;
  } cases[] = {
      {"empty body", "", "无法解析 COS 列表响应"},
      {"html", "<html><body>gateway</body></html>", "<html>"},
      {"not xml", "OK", "无法解析 COS 列表响应"},
      {"cut short", page("false", "", entry("a")).substr(0, 120), "无法解析 COS 列表响应"},
      {"error root", "<Error><Code>AccessDenied</Code></Error>", "<Error>"},
      {"flag missing", "<ListBucketResult></ListBucketResult>", "IsTruncated"},
      {"flag odd", page("True", "", ""), "\"True\""},
      {"key missing", page("false", "", "<Contents><Size>1</Size></Contents>"), "Key"},
      {"size missing", page("false", "", "<Contents><Key>a</Key></Contents>"), "Size"},
      {"size text", page("false", "", entry("a", "12a")), "\"12a\""},
      {"size negative", page("false", "", entry("a", "-1")), "\"-1\""},
      {"size blank", page("false", "", entry("a", " 1")), "Size"},
      {"size overflow", page("false", "", entry("a", "99999999999999999999")), "Size"},
  };
  for (const auto& c : cases) {
    auto got = ParseListBucketResult(c.body);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_NE(got.error().message().find(c.want_part), std::string::npos)
        << c.name << ": " << got.error().message();
  }
}

TEST(ErrorAnswerTest, NamesStatusCodeMessageAndRequestId) {
  const std::string service_error =
      "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
      "\t<Code>SignatureDoesNotMatch</Code>\n"
      "\t<Message>The Signature you specified is invalid.</Message>\n"
      "\t<Resource>examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/</Resource>\n"
      "\t<RequestId>NjI1ODE4OGZfNzc5ZTU4NjRfOTA3MF80MmE1NzAw</RequestId>\n"
      "\t<TraceId>OGVmYzZiMmQzYjA2OWNhODk0NTRkMTBi</TraceId>\n</Error>\n";
  // Once line breaks become blanks, the markup before the x run takes 26 bytes, so 174 x fill the
  // 200 bytes quoted before the dots.
  const std::string long_html = "<html>\n<title>502</title>\n" + std::string(300, 'x') + "</html>";
  // The first Chinese character takes bytes 200 to 202, so a cut at 200 would split it. The quote
  // must end after the 199 x instead.
  const std::string long_chinese = std::string(199, 'x') + "网关错误";
  // A RequestId in the body wins over header_id, which serves as the fallback; with neither, the
  // parenthesis is left out. Without a Code the body itself is quoted, even if it has a Message.
  // Runs of white space shrink to one blank and the ends are trimmed.
  const struct {
    const char* name;
    long status;
    std::string body;
    const char* header_id;
    std::string want;
    std::string want_code;  // the code as the text shows it
  } cases[] = {
      {"service error", 403, service_error, "header-id",
       "COS 请求失败: HTTP 403, SignatureDoesNotMatch: The Signature you specified is invalid. "
       "(RequestId: NjI1ODE4OGZfNzc5ZTU4NjRfOTA3MF80MmE1NzAw)",
       "SignatureDoesNotMatch"},
      {"id from header", 404, "<Error><Code>NoSuchBucket</Code></Error>", "hdr-1",
       "COS 请求失败: HTTP 404, NoSuchBucket (RequestId: hdr-1)", "NoSuchBucket"},
      {"no id", 503, "<Error><Code>SlowDown</Code><Message>Please\n reduce</Message></Error>", "",
       "COS 请求失败: HTTP 503, SlowDown: Please reduce", "SlowDown"},
      {"code on one line", 403, "<Error><Code> Access\nDenied </Code></Error>", "",
       "COS 请求失败: HTTP 403, Access Denied", "Access Denied"},
      {"empty body", 502, "", "", "COS 请求失败: HTTP 502", ""},
      {"plain text", 500, "internal\r\nerror\n", "", "COS 请求失败: HTTP 500: internal error", ""},
      {"error without code", 400, "<Error><Message>m</Message></Error>", "",
       "COS 请求失败: HTTP 400: <Error><Message>m</Message></Error>", ""},
      {"long html", 502, long_html, "",
       "COS 请求失败: HTTP 502: <html> <title>502</title> " + std::string(174, 'x') + "...", ""},
      {"cut inside a character", 502, long_chinese, "",
       "COS 请求失败: HTTP 502: " + std::string(199, 'x') + "...", ""},
  };
  for (const auto& c : cases) {
    const Error answer = ErrorAnswer(c.status, c.body, c.header_id);
    EXPECT_EQ(answer.message(), c.want) << c.name;
    // The kind stays the same for empty, plain-text and HTML bodies, so it does not depend on the
    // body being a readable error document.
    EXPECT_EQ(answer.kind(), ErrorKind::kServiceError) << c.name;
    EXPECT_EQ(answer.http_status(), c.status) << c.name;
    EXPECT_EQ(answer.service_code(), c.want_code) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::core
