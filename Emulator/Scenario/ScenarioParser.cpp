/*
 * Turns scenario text into a Scenario. The JSON reader accepts comments while a callback rejects
 * any member name repeated within one object, and reader failures become ScenarioErrors that carry
 * file:line:column or just the file. The top-level member names are then checked against the
 * section table, and each section present is applied in table order onto the typical board. A
 * ScenarioError raised without a source gets the source added on its way out. LoadScenarioFile
 * only reads the bytes and hands them to ParseScenario.
 */
#include "ScenarioParser.h"

#include <fstream>
#include <set>
#include <iterator>

#include "Sections.h"

namespace emu {

// Empty parts are left out, so ("a.json", "pcds.\"413\"", "bad") reads `a.json: pcds."413": bad`,
// and ("", "", "bad") reads just `bad`.
ScenarioError::ScenarioError(std::string Source_, std::string Path_, std::string Message_)
    : std::runtime_error([&] {
        std::string Text;
        if (!Source_.empty()) Text += Source_ + ": ";
        if (!Path_.empty()) Text += Path_ + ": ";
        return Text + Message_;
      }()),
      Source(std::move(Source_)),
      Path(std::move(Path_)),
      Message(std::move(Message_)) {}

namespace scenario {

const std::vector<SectionParser> &Sections() {
  // Row order is the order of application, and the names double as the only top-level members
  // Fields accepts.
  static const std::vector<SectionParser> kSections = {
      {"name", ApplyName},
      {"description", ApplyDescription},
      {"variables", ApplyVariables},
      {"pcds", ApplyPcds},
      {"cpu", ApplyCpu},
      {"devices", ApplyDevices},
      {"hobs", ApplyHobs},
      {"sequence", ApplySequence},
      {"debug", ApplyDebug},
      {"faults", ApplyFaults},
      {"services", ApplyServices},
      {"smm", ApplySmm},
      {"s3Table", ApplyS3Table},
  };
  return kSections;
}

void ApplyName(const Node &Section, Scenario &Target) {
  Target.Name = Section.Text();
  // An empty string fails here, so the name taken from the file stem cannot be cleared.
  if (Target.Name.empty()) Section.Fail("expected a non-empty name");
}

void ApplyDescription(const Node &Section, Scenario &Target) { Target.Description = Section.Text(); }

Timing ReadTiming(const Node &N) {
  return N.Choice<Timing>({{"before", Timing::Before}, {"after", Timing::After}, {"never", Timing::Never}});
}

namespace {

// JSON itself lets a later duplicate member replace an earlier one; in a scenario that is almost
// always a mistake, so the parse watches the members of each object as they are read.
class DuplicateWatch {
 public:
  // Returning true keeps every parsed value; the callback only watches and throws.
  bool operator()(int, Json::parse_event_t Event, Json &Parsed) {
    using E = Json::parse_event_t;
    switch (Event) {
      case E::object_start:
      case E::array_start:
        // Arrays need a frame too, so their element index can appear in paths.
        mFrames.push_back(Frame{Event == E::array_start, 0, {}, {}});
        break;
      case E::key: {
        Frame &Top = mFrames.back();
        Top.Key = Parsed.get<std::string>();
        // The path reported is that of the object holding the repeated key, not the key's own.
        if (!Top.Keys.insert(Top.Key).second)
          throw ScenarioError("", PathOfTop(), "duplicate field " + Json(Top.Key).dump());
        break;
      }
      case E::object_end:
      case E::array_end:
        mFrames.pop_back();
        // A closed container is one finished value of its parent, so a parent array's index
        // advances.
        Completed();
        break;
      case E::value:
        Completed();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool IsArray;
    size_t Index;
    std::string Key;
    std::set<std::string> Keys;
  };
  void Completed() {
    if (!mFrames.empty() && mFrames.back().IsArray) ++mFrames.back().Index;
  }
  // The path of the innermost open object, built the same way Node builds paths.
  std::string PathOfTop() const {
    std::string Path;
    // The innermost frame is skipped because the path ends at it. For {"d":[{},{"k":1,"k":2}]} the
    // frames give "d" and then "[1]", so the path is "d[1]".
    for (size_t I = 0; I + 1 < mFrames.size(); ++I) {
      const Frame &F = mFrames[I];
      Path = F.IsArray ? Path + "[" + std::to_string(F.Index) + "]" : MemberPath(Path, F.Key);
    }
    return Path;
  }
  std::vector<Frame> mFrames;
};

std::string SourceStem(const std::string &Source) {
  auto Stem = std::filesystem::path(Source).stem().string();
  // An empty stem, as for an empty Source, falls back to Source itself.
  return Stem.empty() ? Source : Stem;
}

}  // namespace
}  // namespace scenario

Scenario ParseScenario(std::string_view Text, const std::string &Source) {
  using namespace scenario;
  try {
    Json Document;
    try {
      Document = Json::parse(Text.begin(), Text.end(), DuplicateWatch(), /*allow_exceptions=*/true,
                             /*ignore_comments=*/true);
    } catch (const Json::parse_error &E) {
      // Report the place as file:line:column and keep the parser's own description.
      size_t Line = 1, Column = 1;
      // E.byte counts from 1, so only the bytes before the failing one are scanned. For "{\n  x"
      // with byte 5, the result is 2:3.
      for (size_t I = 0; I + 1 < E.byte && I < Text.size(); ++I) {
        if (Text[I] == '\n') {
          ++Line;
          Column = 1;
        } else {
          ++Column;
        }
      }
      std::string What = E.what();
      if (auto Colon = What.find(": "); Colon != std::string::npos) What = What.substr(Colon + 2);
      throw ScenarioError(Source + ":" + std::to_string(Line) + ":" + std::to_string(Column), "", What);
    } catch (const Json::exception &E) {
      // Other reader failures (a number too large for a double) carry no position.
      std::string What = E.what();
      if (auto Bracket = What.find("] "); Bracket != std::string::npos) What = What.substr(Bracket + 2);
      throw ScenarioError(Source, "", What);
    }
    Node Root(Document, "");
    std::vector<std::string_view> Names;
    for (const auto &S : Sections()) Names.push_back(S.Name);
    Fields Top(Root, Names);

    // The stem is only a default; a "name" section applied below replaces it.
    Scenario Result = TypicalBoard();
    Result.Name = SourceStem(Source);
    for (const auto &S : Sections())
      if (auto Section = Top.Get(S.Name)) S.Apply(*Section, Result);
    return Result;
  } catch (const ScenarioError &E) {
    // Reader errors already carry the source, and it already includes the position.
    if (!E.Source.empty()) throw;
    throw ScenarioError(Source, E.Path, E.Message);
  }
}

Scenario LoadScenarioFile(const std::filesystem::path &File) {
  std::error_code Error;
  // The error_code overloads report failure by their return value instead of throwing.
  if (!std::filesystem::is_regular_file(File, Error))
    throw ScenarioError(File.string(), "", std::filesystem::exists(File, Error) ? "not a regular file" : "no such file");
  std::ifstream In(File, std::ios::binary);
  std::string Text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  if (In.bad() || !In.is_open()) throw ScenarioError(File.string(), "", "cannot read the file");
  return ParseScenario(Text, File.string());
}

}  // namespace emu
