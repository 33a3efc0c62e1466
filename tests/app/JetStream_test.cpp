// The Jet reader's stream: frames and payloads round-trip, and every
// malformed or cut stream is an EReadError, never a read past its end.
#include <QtTest>

#include "app/JetStream.h"

using namespace vl;

namespace {

// Built afresh on each call, so the round trip compares two values made separately. The head has
// three columns, one each of the integer, text and blob affinities, and one index over columns 0
// and 1. Both of those columns exist among the three.
TJetTableHead SampleHead() {
  return {"biblia", 3,
          {{"livro", TJetAffinity::jaInteger, false}, {"texto", TJetAffinity::jaText, true}, {"foto", TJetAffinity::jaBlob, false}},
          0,
          {{"porLivroTexto", {0, 1}}}};
}

// AppendJetFrame writes one whole frame of the given kind around the payload's bytes. The buffer's
// bytes are then taken out, so the caller owns them and can cut them into spans.
Bytes Framed(TJetFrameKind kind, const ByteBuffer& payload) {
  ByteBuffer out;
  AppendJetFrame(out, kind, payload.View());
  return out.TakeBytes();
}

}  // namespace

class JetStreamTest : public QObject {
  Q_OBJECT

 private slots:
  void tableHeadAndRowRoundTrip() {
    ByteBuffer head;
    EncodeJetTable(head, SampleHead());
    QVERIFY(DecodeJetTable(head.View()) == SampleHead());

    const std::string text = "No princípio";
    ByteBuffer row;
    // A null pointer with length 0 marks a NULL column, and the decoder must give nullptr back
    // rather than an empty string. Lengths are byte counts, so the text's length counts the two
    // UTF-8 bytes of its accented letter.
    EncodeJetRow(row, {"1", nullptr, text.data()}, {1, 0, static_cast<int>(text.size())});
    std::vector<const char*> values;
    std::vector<int> lengths;
    // The decoder is told there are three columns and fills the values and lengths vectors one
    // entry per column.
    DecodeJetRow(row.View(), 3, values, lengths);
    QCOMPARE(std::string(values[0], static_cast<std::size_t>(lengths[0])), std::string("1"));
    QVERIFY(values[1] == nullptr);
    QCOMPARE(std::string(values[2], static_cast<std::size_t>(lengths[2])), text);

    ByteBuffer message;
    EncodeJetText(message, "Unrecognized database format");
    QCOMPARE(DecodeJetText(message.View()), std::string("Unrecognized database format"));
  }

  void framesAreFoundWholeOnly() {
    ByteBuffer payload;
    EncodeJetText(payload, "abc");
    const Bytes frame = Framed(TJetFrameKind::jfError, payload);
    // Every proper prefix, from zero bytes up to one byte short, must give no frame, with no
    // exception and no partial frame. A caller can then simply wait for more bytes.
    for (std::size_t cut = 0; cut < frame.size(); ++cut) QVERIFY(!NextJetFrame(std::span(frame).first(cut)));
    const auto whole = NextJetFrame(frame);
    QVERIFY(whole.has_value());
    QCOMPARE(whole->Kind, TJetFrameKind::jfError);
    // Size is the number of bytes the frame took, header included. Here it equals the whole
    // buffer, so a reader can step past exactly one frame.
    QCOMPARE(whole->Size, frame.size());
    QCOMPARE(DecodeJetText(whole->Payload), std::string("abc"));
  }

  void malformedStreamsAreReadErrors_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("what");  // 0 frame, 1 table payload, 2 row payload of 2 columns, 3 text payload
    // Each row is a byte string that the decoder picked by "what" must refuse. The switch in the
    // test body maps 0 to 3 onto the four decoders.
    QTest::newRow("unknown kind") << QByteArray("Q\0\0\0\0", 5) << 0;
    QTest::newRow("oversized frame") << QByteArray("R\xFF\xFF\xFF\x7F", 5) << 0;
    QTest::newRow("name longer than the payload") << QByteArray("\x10\0\0\0abc", 7) << 1;
    QTest::newRow("table cut after its name") << QByteArray("\x01\0\0\0t", 5) << 1;
    // One column, row key 5.
    QTest::newRow("row key out of range") << QByteArray("\x01\0\0\0t\0\0\0\0\x01\0\x01\0\0\0c\0\0\x05\0\0\0", 22) << 1;
    QTest::newRow("index column out of range")
        << QByteArray("\x01\0\0\0t\0\0\0\0\x01\0\x01\0\0\0c\0\0\xFF\xFF\x01\0\x01\0\0\0i\x01\0\x07\0", 31) << 1;
    QTest::newRow("row value past the end") << QByteArray("\x01\0\0\0a\x09\0\0\0ab", 11) << 2;
    QTest::newRow("row missing a column") << QByteArray("\x01\0\0\0a", 5) << 2;
    QTest::newRow("row with bytes left over") << QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFFx", 9) << 2;
    QTest::newRow("text with bytes left over") << QByteArray("\x01\0\0\0ab", 6) << 3;
  }
  void malformedStreamsAreReadErrors() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, what);
    // The span reads the QByteArray's own bytes as uint8_t without copying. The QByteArray lives
    // to the end of the slot, so the span stays valid.
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size()));
    std::vector<const char*> values;
    std::vector<int> lengths;
    switch (what) {
      case 0: QVERIFY_THROWS_EXCEPTION(EReadError, NextJetFrame(span)); break;
      case 1: QVERIFY_THROWS_EXCEPTION(EReadError, DecodeJetTable(span)); break;
      // Kind 2 always decodes against two columns, so a "missing column" or "left over" case is
      // judged against that count.
      case 2: QVERIFY_THROWS_EXCEPTION(EReadError, DecodeJetRow(span, 2, values, lengths)); break;
      default: QVERIFY_THROWS_EXCEPTION(EReadError, DecodeJetText(span)); break;
    }
  }
};

QTEST_GUILESS_MAIN(JetStreamTest)
#include "JetStream_test.moc"
