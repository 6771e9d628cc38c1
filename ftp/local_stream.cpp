// The local side of a transfer: the file the client opens for a store or a
// retrieve, or the stream a caller handed in.
#include "ftp/custom_ftp_cli.h"
#include "platform/file_stream.h"
#include "platform/stream.h"

namespace {

std::unique_ptr<Stream> OpenLocalFile(const std::string& name, FileAccess access, uint16_t share_flags) {
  if (access != FileAccess::Create) return FileStream::Open(name, access, share_flags);
  // Creating empties the file; the sharing flags then hold for the writing
  // itself, which needs a second open.
  std::unique_ptr<Stream> created = FileStream::Open(name, FileAccess::Create, kShareCompat);
  if (created == nullptr || share_flags == kShareCompat) return created;
  created.reset();
  return FileStream::Open(name, FileAccess::Write, share_flags);
}

}  // namespace

bool TCustomFtpCli::PrepareLocalStream(FileAccess Access) {
  DestroyLocalStream();
  if (FLocalStream == nullptr && !FCallerStream) {
    std::unique_ptr<Stream> file = OpenLocalFile(FLocalFileName, Access, FShareFlags);
    if (file == nullptr) return false;
    AdoptLocalStream(std::move(file));
  }
  if (FResumeAt > 0 && FLocalStream->Seek(FResumeAt, SeekOrigin::Begin) != FResumeAt) {
    DestroyLocalStream();
    return false;
  }
  return true;
}
