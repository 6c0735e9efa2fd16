/*
 * Runs the program on three products and follows its output through two outside programs to the
 * text a reader of the labels would see. Each stage reads the file the stage before it wrote, from
 * CSV to PDF to plain text, so each is asserted before the next starts. The final text is searched
 * for values that come from the inserted rows and from the reference barcodes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"

// README's label steps as written: the record of a run merged with the project's gLabels
// template (docs/etiqueta.glabels) by glabels-3-batch into a PDF, whose text pdftotext reads
// back. Skipped, saying why, only when those programs are missing; tools/setup.sh tests
// installs them.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

bool found(const std::string& program) {
    // The shell resolves the name through its own PATH and returns 0 only when it finds it; the
    // redirections keep the lookup out of the test's output.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

using LabelMergeProgramTest = ServerTest;

TEST_F(LabelMergeProgramTest, EachLabelHasTheProductsNamePriceAndBarcode) {
    for (const char* program : {"glabels-3-batch", "pdftotext"}) {
        if (!found(program)) {
            GTEST_SKIP() << program << " is missing (tools/setup.sh tests installs it)";
        }
    }
    createProduto(
        "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13), Descricao VARCHAR(60),"
        " Preco DECIMAL(10,2), Foto BLOB");
    // The first name holds quotes, a semicolon and an accent, which the CSV must carry intact to
    // the label; its random bytes put binary data in the same row.
    admin().execute(
        "INSERT INTO produto VALUES (1, 1, '0000000000000', 'Café \"forte\"; 500 g', 12.50,"
        " RANDOM_BYTES(200)), (2, 1, '0000000000000', 'Pão de queijo', 3.00, NULL),"
        " (3, 1, '0000000000000', 'Açúcar mascavo 1 kg', 8.90, NULL)");
    const fs::path record = directory.path() / "etiquetas.csv";
    {
        // The inner scope ends the Process before the merge opens the record.
        Process run({"--run", "--record", record.string()}, directory.path());
        ASSERT_TRUE(run.waitForExit(60));
        ASSERT_EQ(run.exitCode(), 0) << run.standardError();
    }
    ASSERT_EQ(readRecord(record).size(), 3u);

    const fs::path pdf = directory.path() / "etiquetas.pdf";
    const fs::path text = directory.path() / "etiquetas.txt";
    const std::string merge = "glabels-3-batch -i '" + record.string() + "' -o '" + pdf.string() +
                              "' '" + CODBARRAS_SOURCE_DIR + "/docs/etiqueta.glabels' >/dev/null";
    ASSERT_EQ(std::system(merge.c_str()), 0) << merge;
    ASSERT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
    std::ifstream in(text);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string labels = read.str();
    // GNU Barcode writes an EAN-13's digits under its bars as 7 000000 000010.
    const auto shown = [](int code) {
        // For code 1, 7000000000010 is cut after its first and seventh digits, giving 7, 000000
        // and 000010.
        const std::string barcode = barcodeOf(code);
        return barcode.substr(0, 1) + " " + barcode.substr(1, 6) + " " + barcode.substr(7);
    };
    for (const std::string& expected :
         std::vector<std::string>{"Café \"forte\"; 500 g", "Pão de queijo", "Açúcar mascavo 1 kg",
                                  "R$ 12.50", "R$ 3.00", "R$ 8.90", shown(1), shown(2), shown(3)}) {
        // A missing value doesn't end the loop, so one run reports every absent text.
        EXPECT_NE(labels.find(expected), std::string::npos) << expected << " in:\n" << labels;
    }
}

}  // namespace
}  // namespace codbarras::testing
