// Web page helpers: form field readers, HTML stripping, keyword mark-up and
// the keep-alive companion.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives standard input a text to read, from a file in a fresh temporary
// directory; standard input is put back on /dev/null afterwards.
class FormInput : public testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/vesk_webpage_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        path = dir + "/body";
    }
    void TearDown() override {
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    void feed(const std::string &body) {
        std::ofstream(path, std::ios::binary) << body;
        ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    }
    static std::string rest_of_input() {
        std::string out;
        for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) out += static_cast<char>(c);
        return out;
    }

    std::string dir, path;
};

const char kGeneHeader[] = "Content-Disposition: form-data; name=\"gene\"\r\n";

TEST_F(FormInput, StringFieldIsTrimmedLoggedAndConsumed) {
    feed("\r\n  BRCA1 \t\r\nnext line\n");
    std::vector<char> value(20000, 'x');
    char *log_text = nullptr;
    size_t log_size = 0;
    FILE *log = open_memstream(&log_text, &log_size);
    EXPECT_EQ(vesk::get_cgi_s(kGeneHeader, "gene", value.data(), log), 1);
    std::fclose(log);
    EXPECT_STREQ(value.data(), "BRCA1");
    EXPECT_EQ(std::string(log_text, log_size), "BRCA1\n");
    std::free(log_text);
    EXPECT_EQ(rest_of_input(), "next line\n");
}

TEST_F(FormInput, OtherFieldsAndAttributeTailsDoNotMatch) {
    struct Case {
        const char *header, *field;
        int found;
    };
    const Case cases[] = {
        {kGeneHeader, "gene", 1},
        {kGeneHeader, "gen", 0},
        {kGeneHeader, "Gene", 0},  // field names are case-sensitive
        {"name=\"gene\"", "gene", 1},
        {"form-data;name=\"gene\"", "gene", 1},
        {"form-data;\tname=\"gene\"", "gene", 1},
        // An upload whose file is called "gene" is not the field gene.
        {"Content-Disposition: form-data; name=\"upload\"; filename=\"gene\"", "gene", 0},
        {"Content-Disposition: form-data; name=\"upload\"; filename=\"gene\"", "upload", 1},
        {"Content-Disposition: form-data; filename=\"gene\"; name=\"gene\"", "gene", 1},
        {"Content-Disposition: form-data; xname=\"gene\"", "gene", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.header << " / " << c.field);
        feed("\r\nvalue\r\n");
        char value[20000] = "untouched";
        EXPECT_EQ(vesk::get_cgi_s(c.header, c.field, value, nullptr), c.found);
        EXPECT_STREQ(value, c.found ? "value" : "untouched");
        // A reader that does not take the field leaves the input alone.
        EXPECT_EQ(rest_of_input(), c.found ? "" : "\r\nvalue\r\n");
    }
}

TEST_F(FormInput, ConvertedValues) {
    struct Case {
        const char *value;
        int as_int, as_flag;
        double as_double;
    };
    const Case cases[] = {
        {" 12,345 ", 12345, 0, 12345.0}, {"yes", 0, 1, 0.0},  {"YES", 0, 1, 0.0},
        {"Yes", 0, 1, 0.0},              {"y", 0, 0, 0.0},    {"no", 0, 0, 0.0},
        {"", 0, 0, 0.0},                 {" yes ", 0, 1, 0.0}, {"1,234.5", 1234, 0, 1234.5},
        {"-7", -7, 0, -7.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string body = std::string("\r\n") + c.value + "\r\n";
        int i = -99, flag = -99;
        double d = -99.0;
        feed(body);
        EXPECT_EQ(vesk::get_cgi_i(kGeneHeader, "gene", &i, nullptr), 1);
        feed(body);
        EXPECT_EQ(vesk::get_cgi_b(kGeneHeader, "gene", &flag, nullptr), 1);
        feed(body);
        EXPECT_EQ(vesk::get_cgi_f(kGeneHeader, "gene", &d, nullptr), 1);
        EXPECT_EQ(i, c.as_int);
        EXPECT_EQ(flag, c.as_flag);
        EXPECT_DOUBLE_EQ(d, c.as_double);
    }
}

TEST_F(FormInput, EndOfInputBeforeTheValueStoresNothing) {
    for (const char *body : {"", "\r\n"}) {
        SCOPED_TRACE(testing::Message() << "body of " << std::strlen(body) << " bytes");
        char text[20000] = "untouched";
        int i = -99, flag = -99;
        double d = -99.0;
        feed(body);
        EXPECT_EQ(vesk::get_cgi_s(kGeneHeader, "gene", text, nullptr), 0);
        feed(body);
        EXPECT_EQ(vesk::get_cgi_i(kGeneHeader, "gene", &i, nullptr), 0);
        feed(body);
        EXPECT_EQ(vesk::get_cgi_b(kGeneHeader, "gene", &flag, nullptr), 0);
        feed(body);
        EXPECT_EQ(vesk::get_cgi_f(kGeneHeader, "gene", &d, nullptr), 0);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(i, -99);
        EXPECT_EQ(flag, -99);
        EXPECT_EQ(d, -99.0);
    }
}

TEST_F(FormInput, LongLinesAreCutAtTheBufferLimits) {
    // The value buffer holds 19999 characters; the rest stays in the input.
    const std::string long_value(25000, 'v');
    feed("\r\n" + long_value + "\n");
    std::vector<char> value(20000);
    EXPECT_EQ(vesk::get_cgi_s(kGeneHeader, "gene", value.data(), nullptr), 1);
    EXPECT_EQ(std::strlen(value.data()), 19999u);
    EXPECT_EQ(rest_of_input(), std::string(25000 - 19999, 'v') + "\n");
    // The other readers' working line holds 1999.
    feed("\r\n" + std::string(1999, '1') + "23\n");
    int i = 0;
    EXPECT_EQ(vesk::get_cgi_i(kGeneHeader, "gene", &i, nullptr), 1);
    EXPECT_EQ(rest_of_input(), "23\n");
}

std::string strip(const std::string &html) {
    FILE *in = fmemopen(const_cast<char *>(html.data()), html.size(), "r");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    vesk::remove_html(in, out);
    std::fclose(in);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(RemoveHtml, TagsDroppedAndFourEntitiesDecoded) {
    const std::pair<std::string, std::string> cases[] = {
        {"<p>a &lt; b &amp;&amp; c &gt; d</p>", "a < b && c > d"},
        {"&AMP; &Lt; &gT; &QUOT; &quot;", "& < > \" \""},
        {"&nbsp; &#60; &apos;", "&nbsp; &#60; &apos;"},
        {"&lt b", "&lt b"},         // no semicolon
        {"&quo;t", "&quo;t"},       // a prefix of a name only
        {"&ltx;", "&ltx;"},         // a name followed by more letters
        {"&;", "&;"},
        {"&<b>x", "&<b>x"},         // the character that ends an entity is not read again
        {"&&amp;", "&&amp;"},
        {"x<b", "x"},               // a partial tag at the end is dropped
        {"x&", "x&"},               // what an entity had taken at the end is kept
        {"x&am", "x&am"},
        {"a<!-- > -->b", "a -->b"}, // a tag ends at its first '>'
        {"", ""},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto &[html, text] : cases) EXPECT_EQ(strip(html), text) << html;
}

struct Highlight {
    const char *text, *keyword, *result;
    int marked;
};

TEST(HighlightKeyword, MarksOccurrencesOutsideTheFirstTag) {
    const Highlight cases[] = {
        {"see key here", "KEY", "see <FONT COLOR=FF0000>key</FONT> here", 1},
        {"<a href=\"key.html\">key</a>", "key", "<a href=\"key.html\"><FONT COLOR=FF0000>key</FONT></a>", 1},
        {"aaa", "aa", "<FONT COLOR=FF0000>aa</FONT>a", 1},
        {"Key KEY", "key", "<FONT COLOR=FF0000>Key</FONT> <FONT COLOR=FF0000>KEY</FONT>", 2},
        // Only the first tag is protected.
        {"<b>x</b><i key>", "key", "<b>x</b><i <FONT COLOR=FF0000>key</FONT>>", 1},
        // An occurrence reaching into the tag from before it is marked.
        {"ke<y>", "ke<", "<FONT COLOR=FF0000>ke<</FONT>y>", 1},
        // No '>' after the '<': no protected tag.
        {"<key", "key", "<<FONT COLOR=FF0000>key</FONT>", 1},
        {"nothing", "key", "nothing", 0},
        {"", "key", "", 0},
        {"some text", "", "some text", 0},  // an empty keyword marks nothing
    };
    for (const Highlight &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.keyword);
        std::vector<char> buffer(std::strlen(c.text) + 26 * static_cast<size_t>(c.marked) + 1);
        std::strcpy(buffer.data(), c.text);
        EXPECT_EQ(vesk::highlight_keyword(buffer.data(), c.keyword), c.marked);
        EXPECT_STREQ(buffer.data(), c.result);
    }
    EXPECT_EQ(vesk::highlight_keyword(nullptr, "key"), 0);
    char text[] = "key";
    EXPECT_EQ(vesk::highlight_keyword(text, nullptr), 0);
    EXPECT_STREQ(text, "key");
}

TEST(HighlightKeyword, LongTextFitsTheStatedRoom) {
    // Ten thousand occurrences: the result needs exactly 26 more characters
    // each, and nothing beyond that room is touched.
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "<ab>";
    std::vector<char> buffer(text.size() + 26 * 10000 + 1);
    std::strcpy(buffer.data(), text.c_str());
    EXPECT_EQ(vesk::highlight_keyword(buffer.data(), "b"), 9999);  // the first tag's b is protected
    EXPECT_EQ(std::strlen(buffer.data()), text.size() + 26 * 9999);
}

// Standard output moved onto a pipe for the length of a test.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        read_end_ = fds[0];
        dup2(fds[1], 1);
        close(fds[1]);
        fcntl(read_end_, F_SETFL, O_NONBLOCK);
    }
    ~CapturedStdout() {
        restore();
        close(read_end_);
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    // What has arrived so far; eof set when every writer has gone.
    std::string take(bool *eof = nullptr) {
        std::string out;
        char chunk[256];
        ssize_t got;
        while ((got = read(read_end_, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
        if (eof) *eof = (got == 0);
        return out;
    }

private:
    int saved_ = -1;
    int read_end_ = -1;
};

int parent_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int ppid = -1;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

TEST(KeepAlive, CompanionIsQuietUntilItsIntervalAndEndsWhenSignalled) {
    CapturedStdout captured;
    std::fputs("pending", stdout);  // buffered, not yet written
    const int companion = vesk::keep_alive();
    ASSERT_GT(companion, 0);
    EXPECT_EQ(parent_of(companion), static_cast<int>(getpid()));
    // The caller's buffered output went out once, before the companion began.
    EXPECT_EQ(captured.take(), "pending");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(captured.take(), "");
    EXPECT_EQ(kill(companion, 0), 0) << "the companion is alive";

    ASSERT_EQ(kill(companion, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(companion, &status, 0), companion);
    EXPECT_TRUE(WIFSIGNALED(status));
    captured.restore();
    bool eof = false;
    EXPECT_EQ(captured.take(&eof), "") << "the companion wrote nothing";
    EXPECT_TRUE(eof);
}

}  // namespace
