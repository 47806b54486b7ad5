// Gaussian blur passes "f1" (horizontal) and "g1" (vertical), the image
// repeated outside. They come with the blur operation.
