/*
 * Drives render_document with a fake set of services, so no web view, printer or desktop opener is
 * involved. A request passes the size check, then the printer choice if it is for paper, then gets
 * a folder and a number, and is drawn. After that a PDF is checked, compacted if that service is
 * set, and either returned as bytes or opened. The fake records what reached each service, and the
 * tests read the order of steps from what was not called or not used up.
 */
#include "docrender/render_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "../../support/temp_dir.hpp"

namespace zv::docrender {
namespace {

using test::TempDir;

// Stands in for the drawing: records each job and writes what the web view
// would have written.
struct FakeDrawing {
  // Must stay ahead of folder, whose initializer uses it: members are initialized in the order
  // they are declared. The folder itself does not exist until document_folder is called, which
  // lets a test see that a request never got that far.
  TempDir dir;
  std::filesystem::path folder = dir / "Zentavo-1";
  std::string pdf_bytes = "%PDF-1.7\nbill\n%%EOF\n";
  std::optional<std::string> draw_error;
  std::optional<std::string> open_error;
  int folder_calls = 0;
  struct Seen {
    std::uint64_t number;
    std::optional<std::filesystem::path> pdf;
    std::optional<std::string> printer;
    std::size_t html_size;
    // Taken at the moment of drawing, before the fake writes its own file, so it shows whether an
    // earlier PDF was still there.
    bool pdf_existed;
  };
  std::vector<Seen> draws;
  std::vector<std::filesystem::path> opened;
  // Shared by all requests made through one fake, so the numbers run on from one render call to
  // the next.
  RenderCounter counter;

  // The functions hold a pointer to this fake, so they must not be used after it is gone.
  // choose_printer and compact_pdf are left unset; the tests that need them add them to the
  // returned copy.
  RenderServices services() {
    return {
        .document_folder =
            [this]() -> Result<std::filesystem::path> {
              ++folder_calls;
              std::filesystem::create_directories(folder);
              return folder;
            },
        .draw =
            [this](const DrawJob& job) -> Status {
              EXPECT_EQ(job.folder, folder);
              // Recorded before the error is looked at, so a drawing that fails still counts as
              // one that was asked for.
              draws.push_back({job.number, job.pdf, job.printer, job.html->size(),
                               job.pdf && std::filesystem::exists(*job.pdf)});
              if (draw_error) return fail(*draw_error);
              // TempDir::write is given a path below the temporary folder, such as
              // Zentavo-1/.render-1.pdf, so the job's full path is cut down first. A job for paper
              // has no PDF path and leaves nothing on disk.
              if (job.pdf) dir.write(job.pdf->lexically_relative(dir.path()).string(), pdf_bytes);
              return {};
            },
        .open_file =
            [this](const std::filesystem::path& file) -> Status {
              opened.push_back(file);
              if (open_error) return fail(*open_error);
              return {};
            },
    };
  }

  Result<std::string> render(std::string html, std::string action,
                             std::optional<std::string> name = std::nullopt,
                             std::optional<std::string> printer = std::nullopt) {
    return render_document({std::move(html), std::move(action), std::move(name), std::move(printer)},
                           services(), counter);
  }

  // A folder that was never made counts as empty, since the directory iterator would throw on it.
  // Sorted because directory order is unspecified.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(RenderDocument, ExactlyTheLimitIsDrawnOneMoreIsRefusedWithNothingUsed) {
  FakeDrawing fake;
  // One byte over the limit. The refusal has to come before the folder is asked for and before a
  // number is taken, which the checks below and the number 1 of the next request show.
  auto refused = fake.render(std::string(max_html_bytes + 1, 'x'), "pdf");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That document is too large to print here.");
  EXPECT_EQ(fake.folder_calls, 0);
  EXPECT_TRUE(fake.draws.empty());
  EXPECT_FALSE(std::filesystem::exists(fake.folder));

  auto drawn = fake.render(std::string(max_html_bytes, 'x'), "pdf");
  ASSERT_TRUE(drawn) << drawn.error();
  ASSERT_EQ(fake.draws.size(), 1u);
  EXPECT_EQ(fake.draws[0].html_size, max_html_bytes);
  EXPECT_EQ(fake.draws[0].number, 1u);  // the refused request took no number
}

TEST(RenderDocument, BytesForAnyOtherActionAndNoFileLeft) {
  FakeDrawing fake;
  // Actions are matched exactly: "Print" and "OPEN" differ in case and so give bytes, like an
  // empty or unknown action.
  for (const char* action : {"pdf", "", "Print", "OPEN", "bytes"}) {
    auto bytes = fake.render("<p>bill</p>", action, "ignored name", "ignored printer");
    ASSERT_TRUE(bytes) << action << ": " << bytes.error();
    EXPECT_EQ(*bytes, fake.pdf_bytes);
    const auto& seen = fake.draws.back();
    // The file is named after the request's number, not the name given, so requests with the same
    // name do not share a path.
    EXPECT_EQ(seen.pdf, fake.folder / (".render-" + std::to_string(seen.number) + ".pdf"));
    EXPECT_EQ(seen.printer, std::nullopt);
  }
  EXPECT_EQ(fake.draws.back().number, 5u);
  EXPECT_TRUE(fake.files().empty());
  EXPECT_TRUE(fake.opened.empty());
}

TEST(RenderDocument, PrintGoesToThePrinterAsGivenWithAnEmptyReply) {
  FakeDrawing fake;
  for (std::optional<std::string> printer :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" Office Laser ")}) {
    auto reply = fake.render("<p>bill</p>", "print", "name", printer);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "");
    EXPECT_EQ(fake.draws.back().pdf, std::nullopt);
    EXPECT_EQ(fake.draws.back().printer, printer);  // unchanged, not trimmed
  }
  EXPECT_TRUE(fake.files().empty());
}

TEST(RenderDocument, PrintGoesOnlyToThePrinterChosenAndARefusalDrawsNothing) {
  FakeDrawing fake;
  std::vector<std::optional<std::string>> asked;
  auto services = fake.services();
  services.choose_printer = [&](const std::optional<std::string>& printer) -> Result<std::string> {
    asked.push_back(printer);
    if (printer == "Print to File") return fail("The printer did not take the document.");
    // An absent and an empty printer both fall back to "Office", so the drawing must receive the
    // chosen name rather than the one asked for.
    return printer && !printer->empty() ? *printer : "Office";
  };
  auto render = [&](std::optional<std::string> printer, std::string action = "print") {
    return render_document({"<p>bill</p>", std::move(action), std::nullopt, std::move(printer)},
                           services, fake.counter);
  };
  auto refused = render("Print to File");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The printer did not take the document.");
  EXPECT_TRUE(fake.draws.empty());
  EXPECT_EQ(fake.folder_calls, 0);
  ASSERT_TRUE(render(std::nullopt));
  EXPECT_EQ(fake.draws.back().printer, "Office");
  EXPECT_EQ(fake.draws.back().number, 1u);  // the refused request took no number
  ASSERT_TRUE(render("Till"));
  EXPECT_EQ(fake.draws.back().printer, "Till");
  // Only paper asks for a printer.
  ASSERT_TRUE(render("Print to File", "pdf"));
  // The three print requests asked. The fourth names the printer that would be refused, yet
  // succeeds because its action is "pdf".
  EXPECT_EQ(asked.size(), 3u);
}

TEST(RenderDocument, PrintClearsItsNumberedPdfPath) {
  FakeDrawing fake;
  // A fresh counter gives the print request number 1, so this is exactly the path that belongs to
  // it. The fake writes nothing for paper, so an empty folder afterwards means the old file was
  // deleted.
  fake.dir.write("Zentavo-1/.render-1.pdf", "left by an earlier run");
  ASSERT_TRUE(fake.render("<p>bill</p>", "print"));
  EXPECT_TRUE(fake.files().empty());
}

TEST(RenderDocument, OpenWritesTheNamedPdfReplacingAnEarlierOneAndOpensIt) {
  FakeDrawing fake;
  auto first = fake.render("<p>bill</p>", "open", "Invoice 12/2024");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "");
  const auto pdf = fake.folder / "Invoice 12-2024.pdf";
  EXPECT_EQ(fake.draws.back().pdf, pdf);
  EXPECT_FALSE(fake.draws.back().pdf_existed);
  ASSERT_TRUE(fake.render("<p>bill</p>", "open", "Invoice 12/2024"));
  // Were the old file left in place, a drawing that wrote nothing could pass off the earlier bill
  // as the new one.
  EXPECT_FALSE(fake.draws.back().pdf_existed);  // deleted before drawing
  EXPECT_EQ(fake.opened, (std::vector<std::filesystem::path>{pdf, pdf}));
  EXPECT_EQ(fake.files(), std::vector<std::string>{"Invoice 12-2024.pdf"});
}

TEST(RenderDocument, OpenFailureIsTheOpenersText) {
  FakeDrawing fake;
  fake.open_error = "No application is registered as handling this file";
  auto reply = fake.render("<p>bill</p>", "open");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No application is registered as handling this file");
  // With no name given the default one is used, and the finished PDF stays although opening it
  // failed.
  EXPECT_EQ(fake.files(), std::vector<std::string>{"Zentavo document.pdf"});
}

TEST(RenderDocument, DrawingFailureIsTheReply) {
  FakeDrawing fake;
  fake.draw_error = "The document took too long to draw.";
  auto reply = fake.render("<p>bill</p>", "pdf");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The document took too long to draw.");
}

TEST(RenderDocument, SomethingElseThanAPdfIsDeletedAndRefused) {
  // The PDF header must be complete and at the very start: "%PDF" alone is too short, and one
  // leading space is enough to refuse.
  for (std::string bytes : {"", "%PDF", "<html>", " %PDF-1.7"}) {
    FakeDrawing fake;
    fake.pdf_bytes = bytes;
    for (const char* action : {"pdf", "open"}) {
      auto reply = fake.render("<p>bill</p>", action);
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "The document did not come out as a PDF.");
    }
    EXPECT_TRUE(fake.files().empty());
    EXPECT_TRUE(fake.opened.empty());
  }
}

TEST(RenderDocument, MissingPdfIsTheSystemsText) {
  FakeDrawing fake;
  auto services = fake.services();
  // The drawing reports no error, so the reply comes from the attempt to read the file, in the
  // system's words for a missing one.
  services.draw = [](const DrawJob&) -> Status { return {}; };  // claims success, writes nothing
  auto reply = render_document({"<p/>", "pdf", {}, {}}, services, fake.counter);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No such file or directory");
}

TEST(RenderDocument, FolderFailureIsTheReplyAndTakesNoNumber) {
  FakeDrawing fake;
  auto services = fake.services();
  services.document_folder = []() -> Result<std::filesystem::path> { return fail("Permission denied"); };
  auto reply = render_document({"<p/>", "pdf", {}, {}}, services, fake.counter);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Permission denied");
  // The first number is still free, so the folder is obtained before a number is taken.
  EXPECT_EQ(fake.counter.take(), 1u);
}

TEST(RenderDocument, CompactedPdfIsReturnedAndOpenedAndAFailureKeepsTheDrawnOne) {
  FakeDrawing fake;
  auto services = fake.services();
  services.compact_pdf = [](const std::string& pdf) -> Result<std::string> {
    // The first nine characters are "%PDF-1.7" and its newline, so the shortened result still has
    // a PDF header.
    return pdf.substr(0, 9) + "small\n";
  };
  auto bytes = render_document({"<p/>", "pdf", {}, {}}, services, fake.counter);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "%PDF-1.7\nsmall\n");
  ASSERT_TRUE(render_document({"<p/>", "open", "Bill", {}}, services, fake.counter));
  EXPECT_EQ(test::read_file(fake.folder / "Bill.pdf"), "%PDF-1.7\nsmall\n");
  EXPECT_EQ(fake.files(), std::vector<std::string>{"Bill.pdf"});  // no temporary file left

  // Compacting is optional: when it fails the request still succeeds, with the bytes as drawn.
  services.compact_pdf = [](const std::string&) -> Result<std::string> { return fail("broken"); };
  bytes = render_document({"<p/>", "pdf", {}, {}}, services, fake.counter);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, fake.pdf_bytes);
}

TEST(RenderDocument, NumbersStartAtOneAndNeverRepeatAcrossThreads) {
  RenderCounter counter;
  std::vector<std::uint64_t> taken(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread fills its own thousand places, thread 2 those from 2000 to 2999, so only the
      // counter is contended. After sorting, a repeated or skipped number would break the run from
      // 1 to 4000.
      for (int i = 0; i < 1000; ++i) taken[t * 1000 + i] = counter.take();
    });
  for (auto& thread : threads) thread.join();
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i + 1);
}

}  // namespace
}  // namespace zv::docrender
