// The data module: the Bible database connection, its five queries and the
// data sources the windows bind to.
#pragma once

#include "app/DataAccess.h"

namespace vl {

// Creating it opens SqlConexao and then RudQuery1..RudQuery5 with every
// parameter NULL; a failure leaves the constructor (nothing stays open).
// The other queries are opened when needed.
// Invariant: after construction all five queries are open, except between a
// handler's Close and Open.
class TDM {
 public:
  TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  TSqlConnection SqlConexao;
  TRudQuery RudQuery1;  // text search
  TRudQuery RudQuery2;  // books that have verses
  TRudQuery RudQuery3;  // chapters of a book
  TRudQuery RudQuery4;  // verses of a chapter
  TRudQuery RudQuery5;  // one verse
  // Beside the five: what DataSource1 shows instead of the text search.
  TRudQuery RudQueryPassagem;  // the verses of a typed reference
  TRudQuery RudQueryLivro;     // a whole book, for stepping verse by verse
  TRudQuery RudQuerySlide;     // the verses of a slide on the output, apart from the results
  TRudQuery RudQueryVizinho;   // a whole book, for the verse beside a slide
  // The phone remote's search, apart from the window's.
  TRudQuery RudQueryRemoto;          // text search
  TRudQuery RudQueryRemotoPassagem;  // the verses of a typed reference
  TDataSource DataSource1{&RudQuery1};
  TDataSource DataSource2{&RudQuery2};
  TDataSource DataSource3{&RudQuery3};
  TDataSource DataSource4{&RudQuery4};
  TDataSource DataSource5{&RudQuery5};
};

// The connection string of SqlConexao, the 17 pairs as one text.
String BibleConnectionString();

extern TDM* DM;

}  // namespace vl
