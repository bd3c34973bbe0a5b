// -check's probes on Windows: the installed host started as a browser starts it, the browsers'
// registry keys, and the store "MY" judged by the listing's own code.
#include <windows.h>

#include <thread>
#include <vector>

#include "base/utf8.h"
#include "check.h"
#include "install/os.h"
#include "install/path.h"
#include "messaging/framing.h"
#include "setup.h"
#include "signer/windows/store.h"
#include "win32/kernel32.h"
#include "win32/system_error.h"
#include "win32/version.h"

namespace quillory::setup::check {
namespace {

using win32::FileHandle;

// Starts the host with the extension's origin as its argument and pipes on its standard streams,
// sends VERSION and reads one frame, ending the host when it takes longer than the limit.
void askVersion(HostCheck& h, const std::string& origin) {
  const win32::Kernel32& k = win32::RealKernel32();
  // Handles made with these attributes can be inherited, which the child needs for its ends; the
  // parent's ends lose that flag again further down.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    h.state = HostState::NotStarted;
    h.detail = win32::LastError("CreatePipe").Text();
    return;
  }
  // Each pair is owned as soon as it exists, so the early returns below close whatever was already
  // opened.
  FileHandle childIn(inRead, k), parentIn(inWrite, k);
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    h.state = HostState::NotStarted;
    h.detail = win32::LastError("CreatePipe").Text();
    return;
  }
  FileHandle parentOut(outRead, k), childOut(outWrite, k);
  // A child that inherited the writing end of its own input would never see that input end,
  // because a pipe ends only when its last writer closes.
  SetHandleInformation(parentIn.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parentOut.Get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn.Get();
  si.hStdOutput = childOut.Get();
  si.hStdError = childOut.Get();
  // The quotes keep a path with spaces as one argument; CreateProcessW may write into the command
  // line, hence the mutable buffer.
  std::u16string line = base::ToUTF16("\"" + h.path + "\" " + origin);
  std::u16string exe = base::ToUTF16(h.path);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(exe.c_str()),
                      reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    h.state = HostState::NotStarted;
    h.detail = win32::LastError("CreateProcessW").Text();
    return;
  }
  const FileHandle process(pi.hProcess, k), thread(pi.hThread, k);
  // Our copies of the child's ends must go now: while childOut stayed open here, ReadFile would
  // keep waiting after the host's exit and reader.join() would hang.
  childIn = FileHandle();
  childOut = FileHandle();

  base::BytesWriter request;
  (void)messaging::WriteFrame(request, versionRequest);  // a short constant: nothing to fail
  DWORD wrote = 0;
  WriteFile(parentIn.Get(), request.Data().data(), static_cast<DWORD>(request.Data().size()),
            &wrote, nullptr);
  parentIn = FileHandle();  // the end of input ends the host after its answer

  std::string answer;
  // A separate thread drains the output, so a host with more to write than the pipe holds cannot
  // block while this thread waits for its exit. Only the reader touches answer until join().
  std::thread reader([&answer, out = parentOut.Get()] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      answer.append(buffer, got);
    }
  });
  // The wait is for the exit, not for the answer: a host that replies but keeps running past the
  // limit still ends as NoAnswer.
  const DWORD waited = WaitForSingleObject(
      process.Get(), static_cast<DWORD>(std::chrono::milliseconds(hostAnswerLimit).count()));
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.Get(), 1);
  // TerminateProcess only starts the ending, so this waits until the process is gone; after a
  // normal exit it returns at once.
  WaitForSingleObject(process.Get(), INFINITE);
  reader.join();
  if (waited != WAIT_OBJECT_0) {
    h.state = HostState::NoAnswer;
    h.detail = "nao respondeu em 5 s e foi encerrado";
    return;
  }
  // Fewer than four bytes cannot hold even the length that precedes a native-messaging frame, so
  // the exit status is reported instead.
  if (answer.size() < 4) {
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    h.state = HostState::NoAnswer;
    h.detail = "terminou sem responder (status " + std::to_string(code) + ")";
    return;
  }
  auto [state, detail] = JudgeHostOutput(answer, QUILLORY_VERSION);
  h.state = state;
  h.detail = std::move(detail);
}

// "major.minor.build.revision" of the file's version resource; empty without one.
std::string fileVersion(const std::string& path, const win32::Version& api = win32::RealVersion()) {
  const std::u16string name = base::ToUTF16(path);
  const auto* file = reinterpret_cast<const wchar_t*>(name.c_str());
  DWORD ignored = 0;
  const DWORD size = api.GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return "";
  // Eight-byte elements keep the block aligned for the structure read from it, rounding up: a size
  // of 1500 gives 188 elements, or 1504 bytes.
  std::vector<std::uint64_t> data((size + 7) / 8);
  if (!api.GetFileVersionInfoW(file, 0, size, data.data())) return "";
  void* found = nullptr;
  UINT length = 0;
  if (!api.VerQueryValueW(data.data(), L"\\", &found, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return "";
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(found);
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// An unreadable file ends the check early, with the reason in detail and the state left at its
// default; the host is started only after its bytes could be read.
HostCheck checkHost(std::string path, const std::string& origin) {
  HostCheck h;
  h.path = std::move(path);
  auto bytes = install::ReadWholeFile(h.path);
  if (!bytes) {
    h.detail = bytes.error().Text();
    return h;
  }
  h.size = bytes->size();
  h.fileVersion = fileVersion(h.path);
  askVersion(h, origin);
  return h;
}

StoreCheck checkStore() {
  StoreCheck s;
  auto entries = signer::windows::examineStore({}, /*openKeys=*/true);
  if (!entries) {
    s.error = entries.error().Text();
    return s;
  }
  s.available = true;
  // One reading of the clock serves the whole list, so no two certificates are judged at different
  // moments.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::vector<x509::CertificatePtr> certs;
  for (signer::windows::StoreEntry& e : *entries) {
    if (!e.cert) continue;  // not a certificate the listing can read
    s.certificates.push_back(DescribeCertificate(*e.cert, e.verdict, std::move(e.provider),
                                                 std::move(e.keyInterface), now));
    s.certificates.back().keyError = e.keyError;
    // Grows in step with s.certificates, so the same index means the same certificate in both when
    // AddChains gets them.
    certs.push_back(e.cert);
  }
  AddChains(s.certificates, certs);
  return s;
}

}  // namespace

Report Gather(install::Registry* registry) {
  const Allowed allowed = buildAllowed();
  Report r;
  // Registrations come first because HostToAsk picks the host from them; a null registry skips
  // this step.
  if (registry) r.registrations = CheckRegistrations(*registry, allowed);
  // The host answers VERSION whoever asks; it is asked as our own extension would.
  r.host = checkHost(HostToAsk(r.registrations), extensionOrigin(allowed.extensionIDs.front()));
  r.store = checkStore();
  return r;
}

}  // namespace quillory::setup::check
