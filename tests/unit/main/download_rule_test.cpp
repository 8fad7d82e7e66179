/*
 * Checks what happens to a download between its request and its end. The request step may change
 * the proposed destination and records the path under the address; the finish step takes that
 * entry out again and either opens a PDF, shows another file in its folder, or does nothing. The
 * record is the only state the two steps share, and the effects are replaced by lists so that
 * nothing is really opened.
 */
#include "main/download_rule.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../../support/temp_dir.hpp"

namespace zv::app {
namespace {

using test::TempDir;

// Collects the paths that would have been opened or shown. The callbacks hold a pointer to this
// object, so it must outlive the effects it hands out.
struct Seen {
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> shown;
  DownloadEffects effects() {
    return {[this](const std::filesystem::path& p) { opened.push_back(p); },
            [this](const std::filesystem::path& p) { shown.push_back(p); }};
  }
};

// The extension needs its dot and must be the last one: "pdf" alone and "x.pdf.zip" do not count.
TEST(DownloadRule, PdfExtensionInAnyCase) {
  EXPECT_TRUE(has_pdf_extension("Invoice 12.PDF"));
  EXPECT_TRUE(has_pdf_extension("/a/b.pdf"));
  EXPECT_TRUE(has_pdf_extension("x.Pdf"));
  EXPECT_FALSE(has_pdf_extension("pdf"));
  EXPECT_FALSE(has_pdf_extension("x.pdfx"));
  EXPECT_FALSE(has_pdf_extension("x.pdf.zip"));
  EXPECT_FALSE(has_pdf_extension("x.xlsx"));
  EXPECT_FALSE(has_pdf_extension(""));
}

TEST(DownloadRule, PdfMovesToTheDocumentFolderReplacingAnOlderFile) {
  TempDir dir;
  auto documents = dir / "tmp/Zentavo";  // created with its parents
  DownloadRecord record;
  std::filesystem::path destination = dir / "Downloads/Invoice 12.PDF";
  // The destination goes in as the proposed path and comes back as the path to use; the folder
  // changes, the file name does not.
  download_requested(record, documents, "https://shop/invoice/12", destination);
  EXPECT_EQ(destination, documents / "Invoice 12.PDF");
  EXPECT_TRUE(std::filesystem::is_directory(documents));

  // An older file of the same name is removed at the request, before any new data arrives.
  dir.write("tmp/Zentavo/Invoice 12.PDF", "old");
  destination = dir / "Downloads/Invoice 12.PDF";
  download_requested(record, documents, "https://shop/invoice/12", destination);
  EXPECT_EQ(destination, documents / "Invoice 12.PDF");
  EXPECT_FALSE(std::filesystem::exists(documents / "Invoice 12.PDF"));
  // Two requests for one address leave one entry.
  EXPECT_EQ(record.size(), 1u);
}

TEST(DownloadRule, PdfStaysWhereProposedWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A regular file in place of a parent folder makes creating the folder fail, for root as well.
  dir.write("blocker", "a file where the folder should be");
  DownloadRecord record;
  std::filesystem::path destination = dir / "Downloads/bill.pdf";
  download_requested(record, dir / "blocker/Zentavo", "https://shop/bill", destination);
  EXPECT_EQ(destination, dir / "Downloads/bill.pdf");
  Seen seen;
  // Without a final path the recorded one is used, so the record must hold the proposed path and
  // not the folder that failed.
  download_finished(record, seen.effects(), "https://shop/bill", std::nullopt, true);
  EXPECT_EQ(seen.opened, std::vector<std::filesystem::path>{dir / "Downloads/bill.pdf"});
}

TEST(DownloadRule, PdfStaysWhereProposedWhenTheFolderWasRefused) {
  DownloadRecord record;
  std::filesystem::path destination = "/home/shop/Downloads/bill.pdf";
  // The folder argument may carry an error instead of a path; the download then goes on at the
  // proposed place and the error is not passed on.
  download_requested(record, fail("Zentavo cannot use the folder /tmp/Zentavo-1: it is a link."),
                     "https://shop/bill", destination);
  EXPECT_EQ(destination, "/home/shop/Downloads/bill.pdf");
  // take returns the recorded path, which must match the destination handed back.
  EXPECT_EQ(record.take("https://shop/bill"), destination);
}

TEST(DownloadRule, OtherFilesStayWhereProposed) {
  TempDir dir;
  DownloadRecord record;
  std::filesystem::path destination = dir / "Downloads/stock.xlsx";
  download_requested(record, dir / "Zentavo", "https://shop/export", destination);
  EXPECT_EQ(destination, dir / "Downloads/stock.xlsx");
  // The document folder is made only when a PDF needs it.
  EXPECT_FALSE(std::filesystem::exists(dir / "Zentavo"));
}

TEST(DownloadRule, FinishedPdfOpensAndOtherFilesAreShown) {
  TempDir dir;
  DownloadRecord record;
  Seen seen;
  std::filesystem::path pdf = dir / "in/a.pdf";
  download_requested(record, dir / "Zentavo", "u1", pdf);
  std::filesystem::path csv = dir / "in/b.csv";
  download_requested(record, dir / "Zentavo", "u2", csv);
  download_finished(record, seen.effects(), "u1", std::nullopt, true);  // the recorded path
  // A final path given at the end wins over the recorded in/b.csv.
  download_finished(record, seen.effects(), "u2", dir / "final/b.csv", true);
  EXPECT_EQ(seen.opened, std::vector<std::filesystem::path>{dir / "Zentavo/a.pdf"});
  EXPECT_EQ(seen.shown, std::vector<std::filesystem::path>{dir / "final/b.csv"});
  EXPECT_EQ(record.size(), 0u);
}

// The recorded path ends in .pdf and the final one in .txt, so the file is shown and not opened.
TEST(DownloadRule, TheFinalPathDecidesBetweenOpeningAndShowing) {
  DownloadRecord record;
  Seen seen;
  std::filesystem::path recorded = "/tmp/x.pdf";
  record.put("u", recorded);
  download_finished(record, seen.effects(), "u", std::filesystem::path("/tmp/x.txt"), true);
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_EQ(seen.shown, std::vector<std::filesystem::path>{"/tmp/x.txt"});
}

TEST(DownloadRule, FailedDownloadOpensNothingAndIsForgotten) {
  DownloadRecord record;
  Seen seen;
  record.put("u", "/tmp/a.pdf");
  // The last argument reports failure. The entry must go all the same, or the record would grow
  // with each failed download.
  download_finished(record, seen.effects(), "u", std::filesystem::path("/tmp/a.pdf"), false);
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_TRUE(seen.shown.empty());
  EXPECT_EQ(record.size(), 0u);
}

// With neither an entry nor a final path there is nothing to act on, even though the download
// succeeded.
TEST(DownloadRule, UnknownDownloadWithoutPathOpensNothing) {
  DownloadRecord record;
  Seen seen;
  download_finished(record, seen.effects(), "never recorded", std::nullopt, true);
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_TRUE(seen.shown.empty());
}

TEST(DownloadRule, RecordIsSafeAcrossThreads) {
  DownloadRecord record;
  std::vector<std::thread> threads;
  // Each key belongs to one thread and one round, such as "3/17", so take must give back exactly
  // what the same thread has just put, whatever the other seven do.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&record, t] {
      for (int i = 0; i < 500; ++i) {
        std::string key = std::to_string(t) + "/" + std::to_string(i);
        record.put(key, key);
        EXPECT_EQ(record.take(key), std::filesystem::path(key));
      }
    });
  // All threads must be joined before the size is read, and before record, which they hold by
  // reference, goes away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(record.size(), 0u);
}

}  // namespace
}  // namespace zv::app
