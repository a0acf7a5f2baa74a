#pragma once
// A save that takes a list's rows while they are still being read (the
// command-line import, which has nothing to ask): the reader begins it once
// reading has started, hands it each run of rows as they reach the list,
// tells it to write all it was given before the list's rows move, and
// finishes it where the window would ask whether to save, or abandons it
// when the file is not kept.
//
// | step     | called                                                        |
// |----------|---------------------------------------------------------------|
// | Begin    | once, before the first rows; false when the save cannot begin |
// | Append   | the list's rows from `first` to before `end`, in order        |
// | WriteAll | before rows of the list are removed or moved                  |
// | Finish   | at the end of a file that is kept; true when saved            |
// | Abandon  | at the end of a file that is not kept                         |
#include <cstdint>

namespace vornicle {

class SaveWhileReading {
public:
    virtual ~SaveWhileReading() = default;
    virtual bool Begin() = 0;
    virtual void Append(int64_t first, int64_t end) = 0;
    virtual void WriteAll() = 0;
    virtual bool Finish() = 0;
    virtual void Abandon() = 0;
};

}  // namespace vornicle
