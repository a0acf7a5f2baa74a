#pragma once
// The XML scanner of the xlsx reader: a streaming, non-validating parser for
// the UTF-8 parts of a package, several times faster than expat on a large
// worksheet. It drives the same handlers (XmlHandler: start, end, text) with
// the same events expat gives them, and refuses what expat refuses:
//
// | input                                   | events / answer                                       |
// |-----------------------------------------|-------------------------------------------------------|
// | <x:c r='A1' t = "s">                    | start("x:c", {"r","A1","t","s"}): names keep prefixes |
// | <c r="A1"/>                             | start("c", ...) then end("c")                         |
// | &lt; &gt; &amp; &quot; &apos; &#N; &#xH; | decoded (to UTF-8) in texts and attribute values      |
// | CR LF, CR                               | one LF in texts; a space in attribute values          |
// | tab, LF in attribute values             | a space each (&#9; &#10; &#13; stay as they are)      |
// | <![CDATA[...]]> inside the root         | text, as it stands                                    |
// | comments, processing instructions       | skipped                                               |
// | UTF-8 BOM, <?xml ... encoding="UTF-8"?> | skipped                                               |
// | another encoding, a UTF-16 document     | Foreign: the caller hands the bytes to expat          |
// | <!DOCTYPE                               | the handler fails with doctypeRefused()               |
// | unclosed or mismatched tags, an unknown | Error with the line of the fault (errorLine())        |
// | entity, a bad character reference, bad  |                                                       |
// | UTF-8, control characters, "]]>" or     |                                                       |
// | "--" where they may not be, text or a   |                                                       |
// | second element outside the root, a      |                                                       |
// | duplicate attribute, a document cut off |                                                       |
// | a markup item kept over chunks, still   | the handler fails (TooLarge)                          |
// | open past kMaxMarkup bytes              |                                                       |
// | more than kMaxDepth nested elements     | the handler fails, as with expat                      |
//
// Names are checked for their ASCII characters only; any other character is
// taken as a name character.
//
// The input comes in chunks that may split anything (a tag, an entity, a
// UTF-8 sequence, CR LF). A chunk is parsed where it lies and may be changed
// there (names and values are terminated and decoded in place); only the
// unfinished item at a chunk's end is kept over, in a small buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::workbook::xlsx {

class XmlHandler;

constexpr size_t kMaxMarkup = size_t(16) << 20;  // one tag, comment, CDATA section or PI kept over chunks

class XmlScanner {
public:
    enum class Status { Ok, Error, Foreign };

    explicit XmlScanner(XmlHandler& handler);

    // Parses the next n bytes (changing them); `last` marks the end of the
    // document. Error: the handler's error when it has one, otherwise the
    // document is not well-formed. Foreign: foreignBytes() holds every byte
    // fed so far, untouched, for expat.
    Status feed(char* data, size_t n, bool last);

    uint64_t errorLine() const { return errorLine_; }
    std::string& foreignBytes() { return foreign_; }

private:
    enum class Doc { Start, Prolog, Content, Epilog };
    enum class Step { Done, More, Fail };  // a parse step: done, needs more input, failed

    // Parses b[0, n) from the current state; stops at the first item boundary
    // at or after stopAt, or where an item needs more input. Returns the
    // position reached; sets status_ (Ok, Error, Foreign).
    size_t scan(char* b, size_t n, bool last, size_t stopAt);

    Step start(char*& p, char* end, bool last);
    Step xmlDeclaration(char*& p, char* end);
    Step startTag(char*& p, char* end);
    Step endTag(char*& p, char* end);
    Step special(char*& p, char* end);  // <!-- <![CDATA[ <!DOCTYPE
    Step pi(char*& p, char* end);
    Step body(char*& p0, char* p, char* end, char term);
    Step text(char*& p, char* end, bool last);
    Step outside(char*& p, char* end);  // between the items outside the root

    Step openElement(char*& p0, char* p, char* name, char* nameEnd, bool selfClosing);
    Step fail(const char* at);
    void countLine(const char* p, const char* begin);
    bool handlerFailed();
    void skipSpace(char*& p, const char* end, const char* begin);
    Step highChar(char*& p, const char* end);  // one UTF-8 sequence
    Step readName(char*& p, const char* end);  // a name
    Step nameRest(char*& p, const char* end);  // a name's characters after its first

    XmlHandler& h_;
    Doc doc_ = Doc::Start;
    Status status_ = Status::Ok;
    bool cdataOpen_ = false;  // the item being parsed is a CDATA section
    bool afterCr_ = false;    // the text so far ends with a CR not yet counted (an LF next is part of it)
    bool crCounted_ = false;  // the white space outside the root so far ends with a CR (counted)
    uint64_t lines_ = 0;    // line breaks before the item being parsed
    const char* itemStart_ = nullptr;  // the markup item being parsed (null in text)
    uint64_t pendingLines_ = 0;  // line breaks inside the item being parsed, counted once it is whole
    uint64_t errorLine_ = 0;
    std::string carry_;
    std::string foreign_;
    std::vector<char> stack_;  // names of the open elements, one after the other
    size_t stackLen_ = 0;
    std::vector<size_t> stackAt_;  // where each starts

    struct Attr {
        char* name;
        char* nameEnd;
        char* value;
        char* valueEnd;
        bool plain;       // no reference nor white space to change
        const char* bad;  // where a reference to no character is to be refused
    };
    std::vector<Attr> attrs_;
    std::vector<const char*> attrPtrs_;
};

}  // namespace vornicle::workbook::xlsx
