// The head of one generated technique; the builder writes its passes after it.
technique TechniqueName
