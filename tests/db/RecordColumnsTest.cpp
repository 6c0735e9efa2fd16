#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "barcode/ProductBarcode.h"
#include "fill/BarcodeRecord.h"
#include "fill/Press.h"
#include "osutils/LocalTime.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"

// The record names the product: the written row's other columns after the fixed ones, as the
// server gave them, and a new file for the day when the table's columns changed.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFixed = {"DataHora", "Banco",       "Servidor", "Codigo",
                                         "Filial",   "CodigoBarra", "Situacao"};

std::vector<std::string> fixedAnd(const std::vector<std::string>& others) {
    std::vector<std::string> header = kFixed;
    header.insert(header.end(), others.begin(), others.end());
    return header;
}

class RecordColumnsTest : public ServerTest {
protected:
    fs::path daysFile(int number = 1) const {
        return BarcodeRecord::sibling(
            directory.recordFolder() / (localDate(std::chrono::system_clock::now()) + ".csv"),
            number);
    }

    // Codigo, then the other columns, of each line.
    static std::vector<std::vector<std::string>> linesOf(const fs::path& file) {
        std::vector<std::vector<std::string>> found;
        for (const RecordLine& line : readRecord(file)) {
            std::vector<std::string> fields = {line.codigo};
            fields.insert(fields.end(), line.others.begin(), line.others.end());
            found.push_back(fields);
        }
        return found;
    }
};

// The product's name and price come after the fixed columns; the photo does not, nor any
// column a line of text cannot show whole. Values as the server gives them, quoted where the
// separator, a quote or a line end would break them; NULL is empty.
TEST_F(RecordColumnsTest, TheRecordNamesTheProductWithoutItsPhoto) {
    createProduto(
        "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13), Descricao VARCHAR(60),"
        " Preco DECIMAL(10,2), Foto BLOB, Observacao TEXT, Dados JSON, Lugar POINT,"
        " Marca TINYTEXT, Tamanho ENUM('P','M','G'), Cores SET('azul','verde'),"
        " Chave BINARY(4), Nome VARCHAR(255), Longo VARCHAR(256), Unidade CHAR(2),"
        " Cadastro DATETIME, Validade DATE, Ativo BIT(1), Estoque DOUBLE, Ano YEAR");
    admin().execute(
        "INSERT INTO produto VALUES"
        " (1, 1, '0000000000000', 'Café \"forte\"; 500 g', 12.50, RANDOM_BYTES(1000),"
        "  'longo', '{}', POINT(1,2), 'Marca A', 'M', 'azul,verde', 'abcd', 'nome',"
        "  'longo', 'UN', '2026-12-18 10:20:30', '2027-01-31', 1, 2.5, 2026),"
        " (2, 1, '7891234567895', 'Já tem', 1.00, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, NULL, '0000000000000', 'Pão\r\nde queijo', NULL, NULL, NULL, NULL, NULL,"
        "  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    const PressOutcome outcome = runPress(program());
    ASSERT_EQ(outcome.ending, PressOutcome::Ending::Done) << outcome.message;
    EXPECT_EQ(recordNotice(outcome), "");
    EXPECT_EQ(produto("Codigo, CodigoBarra", "Codigo"),
              (std::vector<Row>{{"1", barcodeOf(1)}, {"2", "7891234567895"}, {"3", barcodeOf(3)}}));
    EXPECT_EQ(readRecordHeader(daysFile()),
              fixedAnd({"Descricao", "Preco", "Marca", "Tamanho", "Nome", "Unidade", "Cadastro",
                        "Validade", "Estoque", "Ano"}));
    EXPECT_EQ(linesOf(daysFile()),
              (std::vector<std::vector<std::string>>{
                  {"1", "Café \"forte\"; 500 g", "12.50", "Marca A", "M", "nome", "UN",
                   "2026-12-18 10:20:30", "2027-01-31", "2.5", "2026"},
                  {"3", "Pão\r\nde queijo", "", "", "", "", "", "", "", "", ""},
              }));
}

// Only the rows that may wait keep the other values: a row holding a barcode keeps none,
// whatever the width of the table.
TEST_F(RecordColumnsTest, OnlyTheRowsThatMayWaitKeepTheOtherValues) {
    createProduto(
        "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13), Descricao VARCHAR(60),"
        " Foto MEDIUMBLOB");
    admin().execute(
        "INSERT INTO produto VALUES (1, 1, '0000000000000', 'espera', RANDOM_BYTES(900)),"
        " (2, 1, '7891234567895', 'feito', RANDOM_BYTES(900)),"
        " (3, 1, '0000000000000 ', 'espera com branco', NULL),"
        " (4, 1, NULL, 'nulo', NULL)");
    DatabaseComponents& components = program();
    components.produto.keepOtherColumns(
        components.codigoBarra, [](std::optional<std::string_view> stored) {
            return stored && (*stored == kPlaceholderBarcode || comparedByTheServer(*stored));
        });
    connectWithSettingsFile(components.connection);
    components.produto.open();
    EXPECT_EQ(components.produto.otherColumnNames(), std::vector<std::string>{"Descricao"});
    std::vector<std::string> kept;
    for (components.produto.first(); !components.produto.eof(); components.produto.next()) {
        const auto values = components.produto.otherValues();
        kept.push_back(std::to_string(components.codigo.asInteger()) + ":" +
                       (values.empty() ? "-" : std::string(values.front().value_or("NULL"))));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"1:espera", "2:-", "3:espera com branco", "4:-"}));
}

// A table whose columns changed since the day's first press: the day's file keeps its header
// and lines, the press starts "(2)" with the new header and says so, and the next press with
// the same columns appends to "(2)".
TEST_F(RecordColumnsTest, ATableWhoseColumnsChangedStartsANewFileForTheDay) {
    createProduto(
        "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13), Descricao VARCHAR(60)");
    admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000', 'um')");
    ASSERT_EQ(press(), "Acabou");
    admin().execute("ALTER TABLE produto ADD Preco DECIMAL(10,2) AFTER CodigoBarra");
    admin().execute("INSERT INTO produto VALUES (2, 1, '0000000000000', 2.00, 'dois')");
    const PressOutcome outcome = runPress(program());
    ASSERT_EQ(outcome.ending, PressOutcome::Ending::Done) << outcome.message;
    EXPECT_EQ(outcome.recordFile, daysFile(2));
    EXPECT_EQ(recordNotice(outcome), "Registro gravado em outro arquivo: " + daysFile(2).string() +
                                         "\n" + daysFile().string() +
                                         ": o cabeçalho não é o das colunas da tabela");
    admin().execute("INSERT INTO produto VALUES (3, 1, '0000000000000', 3.00, 'tres')");
    const PressOutcome next = runPress(program());
    EXPECT_EQ(next.recordFile, daysFile(2));
    EXPECT_EQ(recordNotice(next), recordNotice(outcome));

    EXPECT_EQ(readRecordHeader(daysFile()), fixedAnd({"Descricao"}));
    EXPECT_EQ(linesOf(daysFile()), (std::vector<std::vector<std::string>>{{"1", "um"}}));
    EXPECT_EQ(readRecordHeader(daysFile(2)), fixedAnd({"Preco", "Descricao"}));
    EXPECT_EQ(linesOf(daysFile(2)), (std::vector<std::vector<std::string>>{{"2", "2.00", "dois"},
                                                                           {"3", "3.00", "tres"}}));
    EXPECT_FALSE(fs::exists(daysFile(3)));
}

}  // namespace
}  // namespace codbarras::testing
