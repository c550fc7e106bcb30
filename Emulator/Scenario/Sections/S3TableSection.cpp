// `s3Table`: the S3 save table that platform code builds and links into the shared S3 block
// before ready-to-boot.
#include "../Sections.h"

namespace emu::scenario {

void ApplyS3Table(const Node &Section, Scenario &Target) {
  Fields F(Section, {"present", "signature", "size", "boundaryOffset", "boundaryMarker", "terminatorOffset"});
  S3TableSpec &T = Target.S3Table;
  F.Read("present", T.Present);
  if (auto S = F.Get("signature")) {
    std::string Text = S->Text();
    if (Text.size() != 4) S->Fail("expected four characters like \"QS3T\"");
    std::copy(Text.begin(), Text.end(), T.Signature.begin());
  }
  if (auto S = F.Get("size")) T.Size = uint32_t(S->UnsignedIn(48, 1u << 20));  // at least the header
  F.Read("boundaryOffset", T.BoundaryOffset);
  F.Read("boundaryMarker", T.BoundaryMarker);
  F.Read("terminatorOffset", T.TerminatorOffset);
  // The firmware reads the marker and writes the terminator inside the table; both must lie in
  // the memory the emulator allocates for it.
  if (T.BoundaryOffset > T.Size || T.Size - T.BoundaryOffset < 4)
    (F.Get("boundaryOffset") ? *F.Get("boundaryOffset") : Section)
        .Fail("the 4-byte marker at " + std::to_string(T.BoundaryOffset) + " lies outside the " +
              std::to_string(T.Size) + "-byte table");
  if (T.TerminatorOffset > T.Size || T.Size - T.TerminatorOffset < 2)
    (F.Get("terminatorOffset") ? *F.Get("terminatorOffset") : Section)
        .Fail("the 2-byte terminator at " + std::to_string(T.TerminatorOffset) + " lies outside the " +
              std::to_string(T.Size) + "-byte table");
}

}  // namespace emu::scenario
