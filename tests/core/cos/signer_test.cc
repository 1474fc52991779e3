/*
 * Pins the COS request signature stage by stage: percent encoding, the key time and sign key, the
 * texts that are hashed, the final signature and the Authorization header around it.
 * ComputeSignature takes the secret key, the key time and a SignRequest and returns its
 * intermediate texts with the result, so a mismatch can be traced to the stage that caused it.
 * BuildAuthorization puts the same values into one header line, and ParseAuthorization takes such
 * a line apart again. Expected values are fixed strings, so the tests need neither clock nor
 * network.
 */
#include "core/cos/signer.h"

#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

constexpr char kSecretId[] = "AKIDTarnwickTestSecretId0000000000000";
constexpr char kSecretKey[] = "TarnwickTestSecretKey0000000000000";
// Start and end in seconds, a window of 900. This text goes into the signature as it stands, so
// the signatures expected below hold for this window alone.
constexpr char kKeyTime[] = "1700000000;1700000900";
constexpr char kHost[] = "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Input is encoded byte by byte: a three-byte UTF-8 character becomes three escapes, and
// "\xff\x01", which is not valid UTF-8, is still encoded as %FF%01. A slash is escaped too, so a
// whole path cannot go through this function and keep its separators.
TEST(CosUrlEncodeTest, KeepsUnreservedAndEncodesEverythingElseUpperCase) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b+c/", "a%20b%2Bc%2F"},
      {"!'()*", "%21%27%28%29%2A"},
      {"=&;:%", "%3D%26%3B%3A%25"},
      {"腾讯云", "%E8%85%BE%E8%AE%AF%E4%BA%91"},
      {"\xff\x01", "%FF%01"},
  };
  for (const auto& c : cases) EXPECT_EQ(CosUrlEncode(c.in), c.want) << c.in;
}

// The sign key is derived from the secret key and the window text together, so a change to either
// gives another key. It is written as 40 lower-case hex digits.
TEST(SignerTest, KeyTimeAndSignKey) {
  EXPECT_EQ(KeyTime(1700000000, 1700000900), kKeyTime);
  EXPECT_EQ(SignKey(kSecretKey, kKeyTime), "c180b10a04b66623fb937d2c08e8962f378f4c88");
}

// GET Bucket vectors computed with the official SDK's signing function.
TEST(SignerTest, GetBucketVectors) {
  // V2 and V3 pass their parameters out of order while the expected lists are sorted, so sorting
  // must happen inside ComputeSignature. V4 has a host with a port, and V5 signs no header at all,
  // which leaves an empty list and still yields a signature.
  const struct {
    const char* name;
    Pairs params;
    Pairs headers;
    const char* want_param_list;
    const char* want_header_list;
    const char* want_signature;
  } cases[] = {
      {"V1",
       {{"max-keys", "1000"}},
       {{"host", kHost}},
       "max-keys",
       "host",
       "bad0c7cb471593d8dbe856724ea06fbdb8bda671"},
      {"V2",
       {{"prefix", "photos/"}, {"max-keys", "1000"}},
       {{"host", kHost}},
       "max-keys;prefix",
       "host",
       "0f585cb85d47cec554be5061c42c01ab1df1dfaf"},
      {"V3",
       {{"prefix", "照片/2023 春+夏/"},
        {"marker", "照片/2023 春+夏/a b+c(1)*!~.jpg"},
        {"max-keys", "1000"}},
       {{"host", kHost}},
       "marker;max-keys;prefix",
       "host",
       "5c93b05454868f0fcd9cb5293d550a6813c65de3"},
      {"V4",
       {{"marker", "a/b"}, {"max-keys", "1000"}},
       {{"host", "127.0.0.1:9000"}},
       "marker;max-keys",
       "host",
       "3582cbae01c7edc76ea747de9b719ccb58314fe8"},
      {"V5",
       {{"max-keys", "1000"}},
       {},
       "max-keys",
       "",
       "fd5e295ac501c6e36a14a3e7aa450b5c6ebdfc73"},
  };
  for (const auto& c : cases) {
    SignRequest request{"GET", "/", c.params, c.headers};
    SignatureParts parts = ComputeSignature(kSecretKey, kKeyTime, request);
    EXPECT_EQ(parts.url_param_list, c.want_param_list) << c.name;
    EXPECT_EQ(parts.header_list, c.want_header_list) << c.name;
    EXPECT_EQ(parts.signature, c.want_signature) << c.name;
  }
}

TEST(SignerTest, EscapingCaseIntermediateTexts) {
  // Same request as V3 above, now checked at the stages before the signature.
  SignRequest v3{"GET",
                 "/",
                 {{"prefix", "照片/2023 春+夏/"},
                  {"marker", "照片/2023 春+夏/a b+c(1)*!~.jpg"},
                  {"max-keys", "1000"}},
                 {{"host", kHost}}};
  SignatureParts parts = ComputeSignature(kSecretKey, kKeyTime, v3);
  // Four lines, each ended by a newline: lower-case method, path, sorted parameters, headers. Keys
  // and values are encoded before they are joined with "=" and "&", so a plus inside a value
  // becomes %2B and a space %20, while "~" stays as it is.
  EXPECT_EQ(parts.http_string,
            "get\n/"
            "\nmarker=%E7%85%A7%E7%89%87%2F2023%20%E6%98%A5%2B%E5%A4%8F%2Fa%"
            "20b%2Bc%281%29%"
            "2A%21~.jpg&max-keys=1000&prefix=%E7%85%A7%E7%89%87%2F2023%20%E6%"
            "98%A5%2B%E5%A4%8F%2F"
            "\nhost=examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com\n");
  // The request text enters here only as its 40-digit hash, below the algorithm and the window.
  // The final newline is part of the signed text.
  EXPECT_EQ(parts.string_to_sign,
            "sha1\n1700000000;"
            "1700000900\nb2c0a33d7b22360dd081d36a0f828ad332f8ef50\n");
  // Both time fields carry the one key time passed in, and the signature is the one expected for
  // V3.
  EXPECT_EQ(BuildAuthorization(kSecretId, kSecretKey, kKeyTime, v3),
            "q-sign-algorithm=sha1&q-ak=AKIDTarnwickTestSecretId0000000000000"
            "&q-sign-time=1700000000;1700000900&q-key-time=1700000000;1700000900"
            "&q-header-list=host&q-url-param-list=marker;max-keys;prefix"
            "&q-signature=5c93b05454868f0fcd9cb5293d550a6813c65de3");

  SignRequest v4{
      "GET", "/", {{"marker", "a/b"}, {"max-keys", "1000"}}, {{"Host", "127.0.0.1:9000"}}};
  EXPECT_EQ(ComputeSignature(kSecretKey, kKeyTime, v4).http_string,
            "get\n/\nmarker=a%2Fb&max-keys=1000\nhost=127.0.0.1%3A9000\n");
}

// The signature document's GET example: unencoded path, a signed Date header, two parameters.
TEST(SignerTest, DocumentGetObjectExample) {
  // Both lists come out in lower case and sorted: "response-cache-control" precedes
  // "response-content-type" because "a" sorts before "o", although the request names them the
  // other way round.
  SignRequest request{"GET",
                      "/exampleobject(腾讯云)",
                      {{"response-content-type", "application/octet-stream"},
                       {"response-cache-control", "max-age=600"}},
                      {{"Date", "Thu, 16 May 2019 06:55:53 GMT"},
                       {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"}}};
  SignatureParts parts =
      ComputeSignature("BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz", "1557989753;1557996953", request);
  EXPECT_EQ(parts.header_list, "date;host");
  EXPECT_EQ(parts.url_param_list, "response-cache-control;response-content-type");
  EXPECT_EQ(parts.signature, "01681b8c9d798a678e43b685a9f1bba0f6c0e012");
}

TEST(ParseAuthorizationTest, RoundTripsBuiltHeader) {
  SignRequest request{"GET", "/", {{"max-keys", "1000"}}, {{"host", kHost}}};
  auto parsed = ParseAuthorization(BuildAuthorization(kSecretId, kSecretKey, kKeyTime, request));
  // Stops the test on a parse error, since the lines below read the parsed value.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->algorithm, "sha1");
  EXPECT_EQ(parsed->secret_id, kSecretId);
  EXPECT_EQ(parsed->sign_time, kKeyTime);
  EXPECT_EQ(parsed->key_time, kKeyTime);
  EXPECT_EQ(parsed->header_list, "host");
  EXPECT_EQ(parsed->url_param_list, "max-keys");
  EXPECT_EQ(parsed->signature, "bad0c7cb471593d8dbe856724ea06fbdb8bda671");

  // An empty list is valid as long as its field is present, which sets it apart from the missing
  // field rejected below. The short "s" passes as well: parsing looks at the form of the header
  // and does not verify the signature.
  auto empty_lists = ParseAuthorization(
      "q-sign-algorithm=sha1&q-ak=a&q-sign-"
      "time=1;2&q-key-time=1;2&q-header-list="
      "&q-url-param-list=&q-signature=s");
  ASSERT_TRUE(empty_lists.ok()) << empty_lists.error().message();
  EXPECT_EQ(empty_lists->header_list, "");
  EXPECT_EQ(empty_lists->url_param_list, "");
}

TEST(ParseAuthorizationTest, RejectsMalformedHeaders) {
  // The last three cases are each one step away from a header that parses, so each one tests a
  // single rule.
  const char* cases[] = {
      "",
      "garbage",
      // q-signature missing
      "q-sign-algorithm=sha1&q-ak=a&q-sign-time=1;2&q-key-time=1;2&q-header-"
      "list=host"
      "&q-url-param-list=",
      // a field without "="
      "q-sign-algorithm=sha1&q-ak=a&q-sign-time=1;2&q-key-time=1;2&q-header-"
      "list"
      "&q-url-param-list=&q-signature=s",
      // a duplicated field
      "q-sign-algorithm=sha1&q-ak=a&q-ak=b&q-sign-time=1;2&q-key-time=1;2&q-"
      "header-list="
      "&q-url-param-list=&q-signature=s",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseAuthorization(c).ok()) << c;
}

}  // namespace
}  // namespace tarnwick::core
